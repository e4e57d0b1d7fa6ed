/*
 * The joining side of a pairing, plus the two helpers that turn a pairing code into scannable text
 * and a matrix to draw. The exchange runs as blocking code on a private io_context: each step
 * starts one asynchronous operation and drives the loop until it completes, so the calling thread
 * waits throughout. Messages alternate strictly: hello, reply, confirmation, an optional wait
 * notice, then the sealed credential. The first step that fails ends the pairing with an error,
 * and the credential is handed to the trust store only at the very end.
 */
#include "websocket_server/pairing.hpp"

// clang-format off
#include <utility>  // Boost 1.74's awaitable.hpp needs it first
// clang-format on
#include <qrencode.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>

#include "websocket_server/admission.hpp"
#include "websocket_server/pake.hpp"

namespace qrn {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Each part is preceded by its length in bytes, so a station id "ab" with role "c" gives "2:ab"
// and "1:c" and can't be confused with "a" and "bc". The till must build the identical bytes, so a
// change of order, prefix or separator breaks pairing with stations that lack it.
std::string pairing_context(std::string_view station_id, std::string_view role,
                            std::string_view name) {
    std::string out = "qrn-pair-v1\n";
    for (auto part : {station_id, role, name}) {
        out += std::to_string(part.size());
        out += ':';
        out += part;
        out += '\n';
    }
    return out;
}

std::string pairing_qr_text(const std::string& address, std::uint16_t port,
                            const std::string& code) {
    return "QRN-PAIR:" + address + ":" + std::to_string(port) + ":" + code;
}

Json qr_matrix(const std::string& text) {
    // Version 0 lets the library pick the smallest symbol that fits, and the last argument keeps
    // letter case. A null result, as for empty or overlong text, becomes size 0 with no rows.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
        QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    Json out = Json::object();
    if (!qr) {
        out["size"] = 0;
        out["rows"] = Json::array();
        return out;
    }
    Json rows = Json::array();
    for (int y = 0; y < qr->width; ++y) {
        std::string row(static_cast<std::size_t>(qr->width), '0');
        // Modules lie row by row, one byte each: at width 21, x 3 and y 2 is byte 45. Only the
        // lowest bit is the colour; the higher bits are the library's own marks.
        for (int x = 0; x < qr->width; ++x)
            if (qr->data[y * qr->width + x] & 1) row[static_cast<std::size_t>(x)] = '1';
        rows.push_back(std::move(row));
    }
    out["size"] = qr->width;
    out["rows"] = std::move(rows);
    return out;
}

namespace {

// One exchange with the till, every step under one deadline.
class Joiner {
  public:
    Joiner() : ws_(io_) {}

    // One error code runs through all the steps: each starts only if the one before succeeded, and
    // the first failure is what the message reports.
    Result<void> connect(const std::string& address, std::uint16_t port) {
        boost::system::error_code ec;
        tcp::resolver resolver(io_);
        auto found = resolver.resolve(address, std::to_string(port), ec);
        if (!ec) {
            beast::get_lowest_layer(ws_).expires_after(kPairingTimeout);
            bool done = false;
            beast::get_lowest_layer(ws_).async_connect(
                found,
                [&](boost::system::error_code e, const tcp::endpoint&) { ec = e, done = true; });
            run(done);
        }
        if (!ec) {
            // The TCP stream's own deadline must be off before the WebSocket layer's timeouts take
            // over, or it would still cut the connection later.
            beast::get_lowest_layer(ws_).expires_never();
            websocket::stream_base::timeout timeouts =
                websocket::stream_base::timeout::suggested(beast::role_type::client);
            timeouts.handshake_timeout = kPairingTimeout;
            timeouts.idle_timeout = kPairingTimeout;
            ws_.set_option(timeouts);
            // A longer message fails the read, which bounds the memory a peer can make this side
            // use.
            ws_.read_message_max(16 * 1024);
            bool done = false;
            ws_.async_handshake(address, std::string(kPairingPath),
                                [&](boost::system::error_code e) { ec = e, done = true; });
            run(done);
        }
        if (ec)
            return fail("The till does not answer at " + address + ":" + std::to_string(port) +
                        ": " + ec.message());
        return {};
    }

    Result<void> send(const Json& message) {
        boost::system::error_code ec;
        ws_.text(true);
        // The write refers to this string without copying it, so it must live until run() returns.
        const auto text = dump_json(message);
        bool done = false;
        ws_.async_write(asio::buffer(text),
                        [&](boost::system::error_code e, std::size_t) { ec = e, done = true; });
        run(done);
        if (ec) return fail("The till closed the pairing: " + ec.message());
        return {};
    }

    // A refusal comes back as an error carrying the till's reason, so callers only ever handle an
    // object that is not a refusal.
    Result<Json> receive() {
        boost::system::error_code ec;
        beast::flat_buffer buffer;
        bool done = false;
        ws_.async_read(buffer,
                       [&](boost::system::error_code e, std::size_t) { ec = e, done = true; });
        run(done);
        if (ec) return fail("The till closed the pairing: " + ec.message());
        auto json = parse_json(beast::buffers_to_string(buffer.data()));
        if (!json || !json->is_object()) return fail("The till's answer is malformed");
        auto type = json->find("type");
        if (type != json->end() && *type == "pair_refused") {
            auto reason = json->find("reason");
            return fail("The till refused the pairing: " +
                        (reason != json->end() && reason->is_string()
                             ? log_text(reason->get<std::string>())
                             : std::string("no reason given")));
        }
        return std::move(*json);
    }

    void close() { beast::get_lowest_layer(ws_).close(); }

    // The option replaces all the timeouts together, so the handshake value is set again beside
    // the new idle limit.
    void wait_longer(std::chrono::milliseconds span) {
        websocket::stream_base::timeout timeouts =
            websocket::stream_base::timeout::suggested(beast::role_type::client);
        timeouts.handshake_timeout = kPairingTimeout;
        timeouts.idle_timeout = span;
        ws_.set_option(timeouts);
    }

  private:
    // Runs until the one operation in flight completes (the stream's own timer stays queued).
    void run(const bool& done) {
        // A context that ran out of work stays stopped, and run_one() would return 0 at once
        // without this.
        io_.restart();
        while (!done && io_.run_one() > 0) {
        }
    }

    // Declared before the stream, which is built on it and must be destroyed first.
    asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
};

// A missing or non-string value reads as empty text, so a malformed answer doesn't throw here.
std::string field(const Json& json, const char* key) {
    auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<Json> pair_with_till(StationTrust& trust, const std::string& address, std::uint16_t port,
                            const std::string& code, const std::string& name) {
    // Separators are dropped, so "123-456" counts as 123456; any other number of digits fails
    // before a connection is made.
    std::string digits;
    for (char c : code)
        if (c >= '0' && c <= '9') digits.push_back(c);
    if (digits.size() != 6) return fail("The pairing code has 6 digits");
    auto hello = QRN_TRY(trust.join_hello(name));
    // Read back from the hello, so the context covers exactly the values the till receives.
    const std::string station_id = hello["station_id"].get<std::string>();
    const std::string role = hello["role"].get<std::string>();
    const std::string joined_as = hello["name"].get<std::string>();
    stations::PakeExchange exchange(stations::PakeExchange::Part::Joiner, digits,
                                    pairing_context(station_id, role, joined_as));
    hello["message"] = exchange.message_hex();

    Joiner till;
    QRN_TRY(till.connect(address, port));
    QRN_TRY(till.send(hello));
    auto reply = QRN_TRY(till.receive());
    if (!exchange.finish(field(reply, "message"))) return fail("The till's answer is malformed");
    const bool till_knows_code = exchange.peer_confirmation_matches(field(reply, "confirm"));
    // Confirmed either way, so the till counts a wrong code and says how many tries are left.
    QRN_TRY(
        till.send(Json{{"type", "pair_confirm"}, {"confirm", exchange.own_confirmation_hex()}}));
    auto done = QRN_TRY(till.receive());
    if (field(done, "type") == "pair_wait") {
        // A till joins only once staff allowed it on the pairing till's screen.
        till.wait_longer(kJoinConfirmTimeout + kPairingTimeout);
        done = QRN_TRY(till.receive());
    }
    till.close();
    // Reached when the till sent no refusal although its own confirmation was wrong: nothing from
    // a peer that did not prove the code is opened or stored.
    if (!till_knows_code) return fail("The code was not accepted; check it on the till's screen");
    auto credential = QRN_TRY(stations::open_text(
        exchange.session_key(), stations::SealedText{field(done, "nonce"), field(done, "box")}));
    return trust.complete_join(credential, role, joined_as, station_id);
}

}  // namespace qrn
