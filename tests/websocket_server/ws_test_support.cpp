/*
 * Runs the real server inside the test process and drives it over loopback with blocking clients.
 * RunningServer asks for port 0 and keeps the port it is given, and TestClient makes a plain
 * WebSocket connection to it. For a closed network, connect_station goes through challenge, proof
 * and welcome, then gives the client its seal, so later text reads and writes pass through it.
 * Until then the same calls carry plain text. StdoutCapture redirects the whole process's standard
 * output, so tests can wait for printed lines.
 */
#include "ws_test_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace qrn::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Calls the condition on the caller's thread about every 5 ms for up to ten seconds, so it must
// bear being run many times.
bool wait_until(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, so a condition that came true during the final sleep still counts.
    return condition();
}

StdoutCapture::StdoutCapture(bool discard) : file_(dir_ / "stdout.txt") {
    // Flushed before the swap, or text buffered earlier would land in the capture.
    std::fflush(stdout);
    // This duplicate keeps the original output open so the destructor can put it back.
    saved_fd_ = ::dup(STDOUT_FILENO);
    int fd = ::open(discard ? "/dev/null" : file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

StdoutCapture::~StdoutCapture() {
    // Pushes buffered text into the capture before the original output returns, which also lets
    // text() below see it.
    std::fflush(stdout);
    ::dup2(saved_fd_, STDOUT_FILENO);
    ::close(saved_fd_);
    // What the server printed up to a failure, for its context.
    if (::testing::Test::HasFailure()) std::fputs(text().c_str(), stderr);
}

// Sees only what has reached the file. With discard the file is never created, so the result is
// empty.
std::string StdoutCapture::text() const {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return {};
    return read_file(file_);
}

bool StdoutCapture::has_line(const std::string& line) const {
    // The added newlines make only whole, finished lines match: "ready" is not found in "not
    // ready", and the first line of the file can still match.
    return ("\n" + text()).find("\n" + line + "\n") != std::string::npos;
}

bool StdoutCapture::wait_for_line(const std::string& line) const {
    return wait_until([&] { return has_line(line); });
}

RunningServer::RunningServer(ServerLimits limits, std::shared_ptr<StationTrust> trust)
    : state(runtime.network().get_executor(), limits, std::move(trust)) {
    auto started = start_server(state, 0);
    // Both layers are checked: the start may fail, or succeed without giving a port.
    if (!started || !*started) throw std::runtime_error("server did not start");
    port = **started;
}

std::size_t RunningServer::receivers() {
    // The lock covers both the null check and the count; no sender counts as zero receivers.
    std::lock_guard lock(state.sender_mutex);
    return state.sender ? state.sender->receiver_count() : 0;
}

bool RunningServer::wait_receivers(std::size_t count) {
    return wait_until([&] { return receivers() == count; });
}

namespace {
void connect_with_guard(tcp::socket& socket, std::uint16_t port,
                        const std::string& from = "127.0.0.1") {
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(asio::ip::make_address_v4(from), 0));
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    // A read that never completes would hang the test; let it fail instead.
    timeval limit{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

void set_origin(websocket::stream<tcp::socket>& ws, const std::optional<std::string>& origin) {
    if (!origin) return;
    // The decorator runs when the handshake request is built, so it has to be set before
    // handshake().
    ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
        request.set(beast::http::field::origin, *origin);
    }));
}
}  // namespace

TestClient::TestClient(std::uint16_t port, std::optional<std::string> origin,
                       const std::string& path, const std::string& from) {
    connect_with_guard(ws_.next_layer(), port, from);
    set_origin(ws_, origin);
    ws_.read_message_max(64 * 1024 * 1024);
    ws_.handshake("127.0.0.1:" + std::to_string(port), path);
}

// Reports a handshake refusal as a code, while a failed connect still throws. The stream is local,
// so even an accepted connection ends on return.
boost::system::error_code TestClient::try_handshake(std::uint16_t port,
                                                    std::optional<std::string> origin) {
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    connect_with_guard(ws.next_layer(), port);
    set_origin(ws, origin);
    boost::system::error_code ec;
    ws.handshake("127.0.0.1:" + std::to_string(port), "/", ec);
    return ec;
}

std::string TestClient::read_text() {
    boost::system::error_code ec;
    auto text = try_read_text(ec);
    if (!text) throw boost::system::system_error(ec);
    return *text;
}

// Bypasses the seal, so on a sealed link this returns the frame as it was sent.
std::string TestClient::read_raw_text() {
    buffer_.consume(buffer_.size());
    ws_.read(buffer_);
    return beast::buffers_to_string(buffer_.data());
}

// A failed read gives nullopt and sets ec, but a frame that does not open throws, so a loop
// reading until the link closes cannot mistake one for the other.
std::optional<std::string> TestClient::try_read_text(boost::system::error_code& ec) {
    // Beast appends to the buffer; without this, each read would also return the earlier messages.
    buffer_.consume(buffer_.size());
    ws_.read(buffer_, ec);
    if (ec) return std::nullopt;
    auto text = beast::buffers_to_string(buffer_.data());
    if (!seal_) return text;
    auto plain = seal_->open(text);
    if (!plain)
        throw std::runtime_error("a frame from the hub did not open: " +
                                 std::string(stations::link_fault_text(plain.error())));
    return std::move(*plain);
}

void TestClient::send_text(const std::string& text) {
    send_raw_text(seal_ ? seal_->seal(text) : text);
}

void TestClient::send_raw_text(const std::string& text) {
    // The text or binary mode stays set on the stream, so each send chooses its own.
    ws_.text(true);
    ws_.write(asio::buffer(text));
}

void TestClient::send_binary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
}

void TestClient::ping(const std::string& payload) {
    ws_.ping(websocket::ping_data(payload.c_str()));
}

void TestClient::close() { ws_.close(websocket::close_code::normal); }

std::string TestClient::address() const {
    std::ostringstream out;
    out << ws_.next_layer().local_endpoint();
    return out.str();
}

std::string envelope(const std::string& type, const std::string& data_json,
                     const std::string& source) {
    // The parts are pasted in unescaped: data_json must already be valid JSON, and type and source
    // must not contain quotes or backslashes.
    return R"({"message_type":")" + type + R"(","data":)" + data_json + R"(,"source":")" + source +
           R"(","timestamp":"2024-05-01T10:00:00+00:00"})";
}

StationHost::StationHost(stations::Role role, std::optional<stations::Key> key_override)
    : trust(std::make_shared<StationTrust>(stations::StationFiles(dir / "station-network"), role,
                                           key_override, /*open_network=*/false)) {}

std::unique_ptr<TestClient> connect_station(std::uint16_t port, StationTrust& station,
                                            Json* welcome_out) {
    auto client = std::make_unique<TestClient>(port);
    auto challenge = Json::parse(client->read_text());
    if (challenge["message_type"] != "station_challenge")
        throw std::runtime_error("no challenge: " + challenge.dump());
    const auto nonce = challenge["data"]["nonce"].get<std::string>();
    auto answer =
        station.answer_challenge(nonce, challenge["data"]["restaurant_id"].get<std::string>());
    if (!answer) throw std::runtime_error(answer.error());
    client->send_text(dump_json(Json{{"message_type", "station_proof"},
                                     {"data", *answer},
                                     {"source", "test"},
                                     {"timestamp", "2024-05-01T10:00:00+00:00"}}));
    boost::system::error_code ec;
    auto welcome_text = client->try_read_text(ec);
    if (!welcome_text) {
        // The close reason becomes the exception's text, so a caller can compare it with, say,
        // "refused: unpaired".
        const auto& reason = client->stream().reason().reason;
        throw std::runtime_error("refused: " + std::string(reason.data(), reason.size()));
    }
    auto welcome = Json::parse(*welcome_text);
    // Any other message type leaves root empty and ends in the same error as a failed hub proof. A
    // secret_update in the welcome is handed on here; without one, a null goes in.
    auto root = welcome["message_type"] == "station_welcome"
                    ? station.hub_link(nonce, (*answer)["client_nonce"].get<std::string>(),
                                       welcome["data"]["hub_proof"].get<std::string>(),
                                       welcome["data"].value("secret_update", Json()))
                    : std::nullopt;
    if (!root) throw std::runtime_error("the hub did not prove itself: " + welcome.dump());
    if (welcome_out) *welcome_out = welcome;
    // The seal takes the welcome exactly as received, since dumping the parsed JSON again could
    // change its bytes. It must be in place before the next read, which is already sealed.
    client->seal_with(
        std::make_unique<stations::LinkSeal>(*root, stations::LinkSide::Station, *welcome_text));
    // The hub's first sealed frame: its heartbeat, which shows the keys agree.
    auto beat = Json::parse(client->read_text());
    if (beat["message_type"] != "hub_heartbeat")
        throw std::runtime_error("no sealed heartbeat after the welcome: " + beat.dump());
    return client;
}

}  // namespace qrn::test
