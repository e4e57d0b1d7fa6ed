#pragma once

// Helpers for the station-network tests: a running server on a loopback-reachable port, a small
// blocking WebSocket client, and a capture of the console lines the server prints.

// clang-format off
#include <utility>  // Boost 1.74's awaitable.hpp needs it first
// clang-format on

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "common/runtime.hpp"
#include "support/failure_lines.hpp"
#include "support/temp_dir.hpp"
#include "websocket_server/admission.hpp"
#include "websocket_server/listener.hpp"

namespace qrn::test {

// Polls `condition` until it holds or ten seconds pass.
bool wait_until(const std::function<bool()>& condition);

// Sends everything printed on standard output to a file (or nowhere) while it lives; GoogleTest's
// failure lines still reach the real standard output as they happen.
class StdoutCapture {
  public:
    explicit StdoutCapture(bool discard = false);
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    std::string text() const;
    bool has_line(const std::string& line) const;
    // Waits until `line` has been printed as a whole line.
    bool wait_for_line(const std::string& line) const;

  private:
    FailureLinesVisible failures_;  // made before standard output is redirected
    TempDir dir_;
    std::filesystem::path file_;
    int saved_fd_ = -1;
};

// A server on its own runtime, started on a port the system picks. Without `trust` the network
// is open.
struct RunningServer {
    explicit RunningServer(ServerLimits limits = {}, std::shared_ptr<StationTrust> trust = nullptr);
    std::size_t receivers();
    bool wait_receivers(std::size_t count);

    Runtime runtime{2, 1};
    WebSocketState state;
    std::uint16_t port = 0;
};

class TestClient {
  public:
    // `from`: the loopback address the client connects from (127.0.0.1 unless given).
    explicit TestClient(std::uint16_t port, std::optional<std::string> origin = {},
                        const std::string& path = "/", const std::string& from = "127.0.0.1");
    // The handshake result alone, for refused upgrades.
    static boost::system::error_code try_handshake(std::uint16_t port,
                                                   std::optional<std::string> origin);

    // On a sealed link (after connect_station) reading opens each frame and sending seals it;
    // a frame that does not open is an error.
    std::string read_text();
    // The next text frame, or the error that ended the connection instead.
    std::optional<std::string> try_read_text(boost::system::error_code& ec);
    void send_text(const std::string& text);
    // A text frame as it is, sealed link or not.
    void send_raw_text(const std::string& text);
    std::string read_raw_text();
    void seal_with(std::unique_ptr<stations::LinkSeal> seal) { seal_ = std::move(seal); }
    stations::LinkSeal* seal() { return seal_.get(); }
    void send_binary(const std::string& bytes);
    void ping(const std::string& payload);
    void close();
    // "127.0.0.1:<port>", as the server names this client.
    std::string address() const;

    boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& stream() { return ws_; }

  private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{io_};
    boost::beast::flat_buffer buffer_;
    std::unique_ptr<stations::LinkSeal> seal_;
};

// A valid envelope as a station would send it.
std::string envelope(const std::string& type, const std::string& data_json = "null",
                     const std::string& source = "test");

// A host's standing on the station network, kept in a folder of its own.
struct StationHost {
    explicit StationHost(stations::Role role,
                         std::optional<stations::Key> key_override = std::nullopt);
    TempDir dir;
    std::shared_ptr<StationTrust> trust;
};

// A station that proves its pairing as the pages do (asking its own host for the answer) and
// checks the hub's proof in return, then seals the link as the pages' hosts do (and reads the hub's
// first sealed frame). After it, the connection hears the replay and live messages.
// Throws when the hub refuses it or cannot prove itself. A new secret in the welcome is kept, as
// the pages' hosts keep it; `welcome` receives the welcome.
std::unique_ptr<TestClient> connect_station(std::uint16_t port, StationTrust& station,
                                            Json* welcome = nullptr);

}  // namespace qrn::test
