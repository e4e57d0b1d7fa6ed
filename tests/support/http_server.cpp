/*
 * Provides loopback peers for network tests: one that answers, one that stays silent, a port that
 * refuses, and a small card service built on the first. LoopbackHttpServer serves on a single
 * thread, one connection at a time and one request per connection, passing each request to the
 * handler. Both listeners stop the same way: the destructor shuts the listening socket down to
 * wake the blocked accept, then joins the thread before the members it uses are destroyed.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <utility>

namespace qrn::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {
// The acceptor is built on io, so io has to be declared first.
struct Listener {
    asio::io_context io;
    tcp::acceptor acceptor{io};
};
}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    auto listener = std::make_shared<Listener>();
    // Port 0 lets the system pick a free port, which is read back once the socket is bound.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    listener->acceptor.open(endpoint.protocol());
    listener->acceptor.set_option(tcp::acceptor::reuse_address(true));
    listener->acceptor.bind(endpoint);
    listener->acceptor.listen();
    port_ = listener->acceptor.local_endpoint().port();
    listen_fd_ = listener->acceptor.native_handle();
    // The thread holds its own share of the listener, which keeps the socket open after the
    // constructor returns.
    thread_ = std::thread([this, listener] {
        for (;;) {
            beast::error_code ec;
            tcp::socket socket(listener->io);
            listener->acceptor.accept(socket, ec);
            if (ec || stopping_) return;
            beast::flat_buffer buffer;
            bhttp::request<bhttp::string_body> req;
            bhttp::read(socket, buffer, req, ec);
            if (ec) continue;
            HttpRequest seen;
            seen.method = std::string(req.method_string());
            seen.target = std::string(req.target());
            for (const auto& field : req) {
                std::string name(field.name_string());
                for (auto& c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // Names are lowered so tests can look them up in one spelling; when a header is
                // repeated, the last value stays.
                seen.headers[name] = std::string(field.value());
            }
            seen.body = req.body();
            {
                std::lock_guard lock(mutex_);
                // Recorded before the handler runs, so a request whose answer is dropped still
                // counts. The lock is released first, so a handler may call requests() without
                // deadlock.
                requests_.push_back(seen);
            }
            HttpResponse answer = handler_(seen);
            if (answer.drop) {
                socket.close(ec);
                continue;
            }
            bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(answer.status), 11};
            res.set(bhttp::field::content_type, answer.content_type);
            // Set after the content type, so a handler's own header of that name replaces it.
            for (const auto& [name, value] : answer.headers) res.set(name, value);
            res.keep_alive(false);
            res.body() = answer.body;
            // Works out Content-Length from the body, so it has to come after the body is set.
            res.prepare_payload();
            bhttp::write(socket, res, ec);
            socket.shutdown(tcp::socket::shutdown_both, ec);
        }
    });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Set before the shutdown, so the thread finds it true when accept wakes and leaves the loop.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocking accept
    thread_.join();
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackHttpServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

SilentListener::SilentListener(bool accepting) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at 0 for bind to choose; getsockname then writes the real one into address,
    // which the connects below also use.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listen_fd_, accepting ? 64 : 0) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("silent listener did not start");
    port_ = ntohs(address.sin_port);
    if (!accepting) {
        // Linux queues one connection beyond a backlog of 0; later ones wait for a SYN answer.
        for (int i = 0; i < 2; ++i) {
            // Non-blocking, because a connect that finds the queue full would otherwise hang the
            // constructor.
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            // Kept open until the destructor, since these connections are what fills the queue.
            held_.push_back(fd);
        }
        return;
    }
    thread_ = std::thread([this] {
        for (;;) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;  // shut down
            std::lock_guard lock(mutex_);
            held_.push_back(fd);
        }
    });
}

SilentListener::~SilentListener() {
    ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocking accept
    if (thread_.joinable()) thread_.join();
    // The thread has been joined by now, so held_ can be read without the lock.
    for (int fd : held_) ::close(fd);
    ::close(listen_fd_);
}

// When not accepting, this counts the two queue fillers, not clients.
std::size_t SilentListener::accepted() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

// The acceptor closes on return, so connections are refused for as long as nothing else binds the
// port.
unsigned short refused_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// Routes match on exact method and target, and anything else gets 404, so a wrong path shows up as
// an error. The status is read anew on each poll, so approve() takes effect from the next one.
LoopbackCardService::LoopbackCardService()
    : server_([this](const HttpRequest& r) {
          if (r.method == "POST" && r.target == "/oauth/v2/oauth-token")
              return HttpResponse{200, R"({"access_token":"tok","expires_in":3600})"};
          if (r.method == "POST" && r.target == "/poslink/v3/payment-requests")
              return HttpResponse{201, R"({"id":"pr-1","status":"NEW"})"};
          if (r.method == "GET" && r.target == "/poslink/v1/payment-requests/pr-1")
              return HttpResponse{200, approved_ ? R"({"id":"pr-1","status":"SUCCESSFUL"})"
                                                 : R"({"id":"pr-1","status":"IN_PROGRESS"})"};
          return HttpResponse{404, "no route"};
      }) {}

}  // namespace qrn::test
