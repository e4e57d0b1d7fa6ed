#pragma once

// A loopback HTTP/1.1 server for tests: binds 127.0.0.1 on a free port, answers each request
// from a handler and records every request it saw.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qrn::test {

struct HttpRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct HttpResponse {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    bool drop = false;  // close the connection without answering (an answer lost on the way)
};

class LoopbackHttpServer {
  public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();

    unsigned short port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<HttpRequest> requests() const;
    std::size_t request_count() const;

  private:
    void serve();

    Handler handler_;
    int listen_fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::thread thread_;
};

// A loopback peer that never answers. Accepting, it takes every connection and holds it silent
// until it goes; not accepting, its one-place queue is kept full, so a connect never completes.
class SilentListener {
  public:
    explicit SilentListener(bool accepting = true);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::size_t accepted() const;

  private:
    int listen_fd_ = -1;
    unsigned short port_ = 0;
    std::vector<int> held_;  // the queue filler, or the accepted connections
    mutable std::mutex mutex_;
    std::thread thread_;
};

// A loopback port that refuses connections (bound once, then released).
unsigned short refused_port();

// The card service on loopback, as the cloud payment road speaks to it: a token, one payment
// request "pr-1", in progress until the test approves it.
class LoopbackCardService {
  public:
    LoopbackCardService();
    void approve() { approved_ = true; }
    std::string base_url() const { return server_.base_url(); }

  private:
    std::atomic<bool> approved_{false};  // before the server, whose thread reads it
    LoopbackHttpServer server_;
};

}  // namespace qrn::test
