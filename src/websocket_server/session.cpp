#include "websocket_server/session.hpp"

// clang-format off
#include <utility>  // Boost 1.74's awaitable.hpp needs it first
// clang-format on
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <optional>
#include <vector>

#include "common/log.hpp"
#include "common/time.hpp"
#include "websocket_server/frame_writer.hpp"
#include "websocket_server/pairing.hpp"

namespace qrn {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::string_view kChallenge = "station_challenge";
constexpr std::string_view kProof = "station_proof";
constexpr std::string_view kWelcome = "station_welcome";

// Console lines gathered and printed with one write. Under load a connection's lines are printed
// per burst rather than per message: the same lines in the same order, far fewer system calls.
class LogBatch {
  public:
    template <class... Parts>
    void add(const Parts&... parts) {
        if (!text_.empty()) text_.push_back('\n');
        (text_.append(std::string_view(parts)), ...);
        if (text_.size() >= 64 * 1024) flush();
    }
    void flush() {
        if (text_.empty()) return;
        log_stdout(text_);
        text_.clear();
    }

  private:
    std::string text_;
};

std::string envelope_text(std::string_view type, Json data) {
    return dump_json(
        WebSocketMessage{std::string(type), std::move(data), "hub", now_rfc3339()}.to_json());
}

std::string text_of(const Json& json, const char* key) {
    auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string challenge_envelope(const Challenge& challenge) {
    Json data = Json::object();
    data["nonce"] = challenge.nonce;
    data["restaurant_id"] = challenge.restaurant_id;
    data["hub_id"] = challenge.hub_id;
    return envelope_text(kChallenge, std::move(data));
}

std::string welcome_envelope(const Admitted& admitted, StationTrust& trust) {
    Json data = Json::object();
    data["hub_proof"] = admitted.hub_proof;
    data["source"] = admitted.source;
    data["role"] = std::string(stations::role_name(admitted.role));
    // Who serves, and where to go when it dies.
    data["hub_id"] = trust.station_id();
    data["hub_name"] = trust.display_name();
    data["roster"] = trust.hub_roster().value_or(Json(nullptr));
    if (!admitted.secret_update.is_null()) data["secret_update"] = admitted.secret_update;
    return envelope_text(kWelcome, std::move(data));
}

// Said at once on a sealed link, right after the welcome: the station's first sealed frame from
// the hub, which tells it that the link's keys agree (and so that the welcome reached it as sent).
std::string hub_beat_envelope(StationTrust& trust) {
    Json data = Json::object();
    data["hub_id"] = trust.station_id();
    data["hub_name"] = trust.display_name();
    auto roster = trust.hub_roster();
    data["roster_version"] = roster ? roster->value("version", std::uint64_t{0}) : std::uint64_t{0};
    return dump_json(WebSocketMessage{"hub_heartbeat", std::move(data), "hub", now_rfc3339(),
                                      trust.station_id()}
                         .to_json());
}

std::string pairing_refusal(const std::string& reason) {
    Json out = Json::object();
    out["type"] = "pair_refused";
    out["reason"] = reason;
    return dump_json(out);
}

// Until a proof checks out, every refusal reads the same on the wire: whether an id exists, was
// removed or has another role is the till's log's business only.
constexpr std::string_view kRefusedReason = "unpaired";

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, std::string address, std::string gate_key,
            std::shared_ptr<ServerShared> shared)
        : ws_(std::move(socket), control_),
          wake_(ws_.get_executor()),
          deadline_(ws_.get_executor()),
          pause_(ws_.get_executor()),
          address_(std::move(address)),
          gate_key_(std::move(gate_key)),
          shared_(std::move(shared)),
          open_(!shared_->trust || shared_->trust->open_network()) {
        control_.notify = [this] { wake_.cancel(); };
        ws_.next_layer().before_read([this] { wake_receivers(/*all_read=*/false); });
    }

    ~Session() {
        if (token_) shared_->trust->unregister_session(token_);
        shared_->gate.leave(gate_key_, promoted_);
    }

    asio::any_io_executor executor() { return ws_.get_executor(); }

    static asio::awaitable<void> run(std::shared_ptr<Session> self) {
        auto request = co_await self->read_request();
        if (!request) co_return;
        const auto target = request->target();
        if (std::string_view(target.data(), target.size()) == kHubPath) {
            co_await self->answer_hub_probe(*request);
            co_return;
        }
        if (std::string_view(target.data(), target.size()) == kPairingPath) {
            if (co_await self->accept(*request)) co_await self->pair();
            co_return;
        }
        if (!co_await self->accept(*request)) co_return;
        // On the open network no proof comes: the connection counts as a station's at once.
        if (self->open_) self->promoted_ = self->shared_->gate.promote(self->gate_key_);
        if (!self->shared_->serving->load()) {
            // A hub candidate while another till serves: the station tries the next one.
            error_code ec;
            co_await self->ws_.async_close(
                websocket::close_reason(websocket::close_code::try_again_later, "standby"),
                asio::redirect_error(asio::use_awaitable, ec));
            co_return;
        }
        self->note("✅ New WebSocket connection from " + self->address_);
        if (!co_await self->prove()) co_return;

        // Subscribe before copying the history, so nothing broadcast from now on is missed.
        std::weak_ptr<Session> weak = self;
        self->receiver_.emplace(self->shared_->sender.subscribe([weak] {
            if (auto session = weak.lock())
                asio::post(session->executor(), [session] { session->wake_.cancel(); });
        }));
        co_await self->replay_history();
        co_await self->deliver_kept();

        self->control_.engaged = true;
        auto executor = self->executor();
        asio::co_spawn(executor, read_loop(self), asio::detached);
        asio::co_spawn(executor, write_loop(self), asio::detached);
    }

  private:
    // Frames per gathered write (what one writev takes through Asio), and the bytes they may
    // hold: a writer never keeps more than this of messages the channel has already let go.
    static constexpr std::size_t kMaxBuffers = 64;
    static constexpr std::size_t kMaxBatchBytes = 1024 * 1024;
    // Messages received from this client before the other writers are woken in any case, and
    // the longest they wait for it (a client that keeps streaming never holds the others up).
    static constexpr std::size_t kMaxUnwoken = 64;
    static constexpr std::chrono::microseconds kMaxWakeDelay{500};

    tcp::socket& socket() { return ws_.next_layer().socket(); }
    const ServerLimits& limits() const { return shared_->limits; }
    AdmissionCounters& counters() { return *shared_->counters; }

    // Cancels the socket's work when `after` has passed; disarm() before it if all went well.
    void arm_deadline(std::chrono::milliseconds after) {
        deadline_passed_ = false;
        deadline_.expires_after(after);
        deadline_.async_wait([self = shared_from_this()](error_code ec) {
            if (ec) return;
            self->deadline_passed_ = true;
            error_code ignored;
            self->socket().cancel(ignored);
        });
    }
    void disarm() { deadline_.cancel(); }

    asio::awaitable<std::optional<http::request<http::empty_body>>> read_request() {
        error_code ec;
        beast::flat_buffer buffer;
        http::request_parser<http::empty_body> parser;
        parser.header_limit(16 * 1024);
        arm_deadline(limits().handshake_timeout);
        co_await http::async_read(ws_.next_layer(), buffer, parser,
                                  asio::redirect_error(asio::use_awaitable, ec));
        disarm();
        if (deadline_passed_) ec = beast::error::timeout;
        if (ec) {
            note("❌ WebSocket accept error: " + ec.message());
            co_return std::nullopt;
        }
        auto request = parser.release();
        std::optional<std::string_view> origin;
        if (auto it = request.find(http::field::origin); it != request.end())
            origin = std::string_view(it->value().data(), it->value().size());
        if (!origin_allowed(origin)) {
            ++counters().refused_connections;
            note("❌ WebSocket accept error: origin not allowed: " + log_text(*origin));
            http::response<http::string_body> refusal{http::status::forbidden, request.version()};
            refusal.set(http::field::content_type, "text/plain");
            refusal.body() = "origin not allowed";
            refusal.keep_alive(false);
            refusal.prepare_payload();
            co_await http::async_write(ws_.next_layer(), refusal,
                                       asio::redirect_error(asio::use_awaitable, ec));
            socket().shutdown(tcp::socket::shutdown_both, ec);
            co_return std::nullopt;
        }
        co_return request;
    }

    asio::awaitable<void> answer_hub_probe(const http::request<http::empty_body>& request) {
        Json body = Json::object();
        body["serving"] = shared_->serving->load();
        body["hub_id"] = shared_->trust ? shared_->trust->station_id() : "";
        body["hub_name"] = shared_->trust ? shared_->trust->display_name() : "";
        http::response<http::string_body> answer{http::status::ok, request.version()};
        answer.set(http::field::content_type, "application/json");
        answer.body() = dump_json(body);
        answer.keep_alive(false);
        answer.prepare_payload();
        error_code ec;
        co_await http::async_write(ws_.next_layer(), answer,
                                   asio::redirect_error(asio::use_awaitable, ec));
        socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    asio::awaitable<bool> accept(const http::request<http::empty_body>& request) {
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = limits().handshake_timeout;
        // Silence ends a connection; the server's pings at half the time let a quiet but live
        // station answer with a pong.
        timeouts.idle_timeout = limits().idle_timeout;
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        ws_.read_message_max(open_ ? limits().max_message_bytes
                                   : limits().max_unproven_message_bytes);
        error_code ec;
        co_await ws_.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            note("❌ WebSocket accept error: " + ec.message());
            co_return false;
        }
        co_return true;
    }

    asio::awaitable<void> write_text(const std::string& text) {
        error_code ec;
        ws_.text(true);
        co_await ws_.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    }

    // Reads one message within the deadline already armed; empty on any failure.
    asio::awaitable<std::optional<Json>> read_json(beast::flat_buffer& buffer) {
        error_code ec;
        co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !ws_.got_text()) co_return std::nullopt;
        auto json = parse_json(beast::buffers_to_string(buffer.data()));
        buffer.consume(buffer.size());
        if (!json || !json->is_object()) co_return std::nullopt;
        co_return std::move(*json);
    }

    asio::awaitable<void> refuse(std::string line, std::string_view reason) {
        ++counters().refused_proofs;
        shared_->refusals.log(std::move(line));
        error_code ec;
        arm_deadline(std::chrono::milliseconds(1000));
        co_await ws_.async_close(
            websocket::close_reason(websocket::close_code::policy_error,
                                    beast::string_view(reason.data(), reason.size())),
            asio::redirect_error(asio::use_awaitable, ec));
        disarm();
    }

    // A paired station proves its secret against a fresh challenge before it hears anything.
    asio::awaitable<bool> prove() {
        if (open_) co_return true;
        auto challenge = shared_->trust->challenge();
        if (!challenge) {
            co_await refuse(
                "🚫 [WebSocket] Connection from " + address_ + " refused: " + challenge.error(),
                kRefusedReason);
            co_return false;
        }
        arm_deadline(limits().proof_timeout);
        // (Built apart from the co_await: g++ 12 mis-compiles braced JSON inside one.)
        const std::string challenge_text = challenge_envelope(*challenge);
        co_await write_text(challenge_text);
        beast::flat_buffer buffer;
        auto answer = co_await read_json(buffer);
        const bool timed_out = deadline_passed_;
        disarm();
        if (!answer || text_of(*answer, "message_type") != kProof) {
            co_await refuse("🚫 [WebSocket] Connection from " + address_ +
                                " refused: " + (timed_out ? "no proof in time" : "no proof"),
                            kRefusedReason);
            co_return false;
        }
        auto data = answer->find("data");
        auto admitted =
            shared_->trust->admit(*challenge, data != answer->end() ? *data : Json(nullptr));
        if (!admitted) {
            co_await refuse(
                "🚫 [WebSocket] Connection from " + address_ + " refused: " + admitted.error(),
                kRefusedReason);
            co_return false;
        }
        promoted_ = shared_->gate.promote(gate_key_);
        role_ = admitted->role;
        source_ = admitted->source;
        station_id_ = admitted->station_id;
        std::weak_ptr<Session> weak = shared_from_this();
        auto executor = this->executor();
        token_ = shared_->trust->register_session(admitted->station_id, gate_key_, [weak, executor] {
            asio::post(executor, [weak] {
                if (auto session = weak.lock()) session->stop();
            });
        });
        log_stdout("🔐 [WebSocket] Station " + log_text(source_) + " proved its pairing from " +
                   address_);
        const std::string welcome_text = welcome_envelope(*admitted, *shared_->trust);
        // From the welcome on, both sides seal every frame with keys bound to it.
        if (shared_->seal_links) {
            seal_.emplace(admitted->link, stations::LinkSide::Hub, welcome_text);
            ws_.read_message_max(stations::LinkSeal::sealed_size(limits().max_message_bytes));
        } else {
            ws_.read_message_max(limits().max_message_bytes);
        }
        co_await write_text(welcome_text);
        if (seal_ && !stopping_) {
            const std::string beat = seal_->seal(hub_beat_envelope(*shared_->trust));
            co_await write_text(beat);
        }
        co_return !stopping_;
    }

    // The pairing path: one code-authenticated exchange, then the connection ends.
    asio::awaitable<void> pair() {
        arm_deadline(kPairingTimeout);
        auto refuse_pairing = [this](const std::string& reason) -> asio::awaitable<void> {
            shared_->refusals.log("🚫 [WebSocket] Pairing refused for " + address_ + ": " + reason);
            const std::string text = pairing_refusal(reason);
            co_await write_text(text);
        };
        beast::flat_buffer buffer;
        if (!shared_->trust) {
            co_await refuse_pairing("this station network is open and pairs no one");
        } else if (auto hello = co_await read_json(buffer); !hello) {
            co_await refuse_pairing("the request is malformed");
        } else {
            std::unique_ptr<PairingAttempt> attempt;
            auto reply = shared_->trust->begin_pairing(*hello, attempt);
            if (!reply) {
                co_await refuse_pairing(reply.error());
            } else {
                co_await write_text(dump_json(*reply));
                auto confirm = co_await read_json(buffer);
                auto done = confirm ? shared_->trust->finish_pairing(*attempt, *confirm, address_)
                                    : Result<Json>(fail("no confirmation in time"));
                if (done && done->value("type", "") == "pair_wait") {
                    // A joining till: staff allow it on this till's screen first.
                    arm_deadline(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     kJoinConfirmTimeout) +
                                 kPairingTimeout);
                    co_await write_text(dump_json(*done));
                    done = co_await wait_for_staff(*attempt, *confirm);
                }
                if (!done)
                    co_await refuse_pairing(done.error());
                else
                    co_await write_text(dump_json(*done));
            }
        }
        error_code ec;
        co_await ws_.async_close(websocket::close_code::normal,
                                 asio::redirect_error(asio::use_awaitable, ec));
        disarm();
    }

    asio::awaitable<Result<Json>> wait_for_staff(PairingAttempt& attempt, const Json& confirm) {
        auto& trust = *shared_->trust;
        for (;;) {
            if (auto decision = trust.join_decision(attempt.station_id)) {
                if (!*decision) {
                    trust.drop_join(attempt.station_id);
                    co_return Result<Json>(fail("the till's staff did not allow this till to join"));
                }
                attempt.allowed = true;
                co_return trust.finish_pairing(attempt, confirm, address_);
            }
            error_code ec;
            pause_.expires_after(std::chrono::milliseconds(200));
            co_await pause_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (deadline_passed_ || stopping_) {
                trust.drop_join(attempt.station_id);
                co_return Result<Json>(
                    fail("no one allowed this till on the till's screen in time"));
            }
        }
    }

    // Lines about a connection that has not proved itself go through the throttled refusal log
    // on the closed network: unproven clients cannot flood the log.
    void note(const std::string& line) {
        if (open_)
            log_stdout(line);
        else
            shared_->unproven.log(line);
    }

    asio::awaitable<void> replay_history() {
        std::vector<SharedMessage> copy;
        {
            std::lock_guard lock(shared_->history->mutex);
            copy.assign(shared_->history->messages.begin(), shared_->history->messages.end());
        }
        if (copy.empty()) co_return;

        std::vector<SharedMessage> passing;
        LogBatch log;
        for (auto& entry : copy) {
            if (replayable(*entry))
                passing.push_back(entry);
            else
                log.add("⚠️ [WebSocket] Filtering out cancelled/served order from history: ",
                        entry->debug_id);
        }
        if (passing.empty()) {
            log.add("📦 [WebSocket] No active orders in history to send to client ", address_);
            log.flush();
            co_return;
        }
        log.add("📦 [WebSocket] Sending ", std::to_string(passing.size()),
                " filtered messages from history to client ", address_,
                " (filtered out cancelled/served)");
        log.flush();
        // Nothing else writes yet, so the whole replay goes out as one gathered write; a failure
        // ends the replay like a failing single send would.
        auto sealed = seal_all(passing);
        std::vector<asio::const_buffer> frames;
        for (std::size_t i = 0; i < passing.size(); ++i)
            frames.push_back(asio::buffer(seal_ ? sealed[i] : passing[i]->frame));
        error_code ec;
        co_await asio::async_write(socket(), frames, asio::redirect_error(asio::use_awaitable, ec));
    }

    // Bumps and recalls of this station's orders that came while it was away, after the replay.
    asio::awaitable<void> deliver_kept() {
        if (station_id_.empty()) co_return;
        auto kept = shared_->ledger->kept_for(station_id_);
        // The newest menu and floor first, for every station.
        if (auto catalogue = shared_->ledger->catalogue()) kept.insert(kept.begin(), catalogue);
        if (kept.empty()) co_return;
        log_stdout("📬 [WebSocket] Delivering " + std::to_string(kept.size()) +
                   " kitchen changes kept for " + log_text(source_));
        auto sealed = seal_all(kept);
        std::vector<asio::const_buffer> frames;
        for (std::size_t i = 0; i < kept.size(); ++i)
            frames.push_back(asio::buffer(seal_ ? sealed[i] : kept[i]->frame));
        error_code ec;
        co_await asio::async_write(socket(), frames, asio::redirect_error(asio::use_awaitable, ec));
    }

    // A message's frame as this link sends it: sealed into `out` (whose capacity is reused).
    void seal_frame(std::string_view json, std::string& out) {
        const auto size = stations::LinkSeal::sealed_size(json.size());
        out.clear();
        seal_->seal_into(json, out, stations::text_frame_header_size(size));
        stations::write_text_frame_header(size, out.data());
    }
    std::vector<std::string> seal_all(const std::vector<SharedMessage>& messages) {
        std::vector<std::string> out;
        if (!seal_) return out;
        out.resize(messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) seal_frame(messages[i]->json(), out[i]);
        return out;
    }

    // A frame that fails its seal: someone on the path changed, replayed, reordered or made it.
    void unsealed(stations::LinkFault fault) {
        ++counters().closed_unsealed;
        shared_->refusals.log("🚫 [WebSocket] Closing " + address_ + " (" + log_text(source_) +
                              "): " + std::string(stations::link_fault_text(fault)));
    }

    // The hub's account of orders: who owns each, and what the owner still has to hear.
    void note_in_ledger(const WebSocketMessage& message, const SharedMessage& outbound) {
        const auto& type = message.message_type;
        const Json& data = message.data;
        auto text = [&](const char* key) {
            auto it = data.is_object() ? data.find(key) : data.end();
            return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        auto& ledger = *shared_->ledger;
        if (type == "new_order") {
            ledger.note_order(text("id"), station_id_);
            if (auto status = text("status"); !status.empty() && status != "pending")
                ledger.settle(text("id"), station_id_);
        } else if (type == "order_status_update") {
            ledger.settle(text("order_id"), station_id_);
        } else if (type == "order_bump" || type == "order_recall") {
            ledger.keep(text("order_id"), outbound);
        } else if (type == "order_change") {
            ledger.keep_change(text("order_id"), text("change_id"), outbound);
        } else if (type == "order_change_done") {
            ledger.settle_change(text("change_id"), station_id_);
        } else if (type == "catalogue") {
            auto version = data.is_object() ? data.find("version") : data.end();
            if (version != data.end() && version->is_number_integer())
                ledger.offer_catalogue(version->get<std::int64_t>(), text("editor"), outbound);
        }
    }

    static asio::awaitable<void> read_loop(std::shared_ptr<Session> self) {
        beast::flat_buffer buffer;
        for (;;) {
            error_code ec;
            co_await self->ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == websocket::error::closed) {
                log_stdout("❌ WebSocket connection closed: " + self->address_);
                break;
            }
            if (ec && !self->stopping_) {
                self->log_loss(ec);
                break;
            }
            if (ec || self->stopping_) break;
            if (!self->ws_.got_text()) {  // binary messages carry nothing for us
                buffer.consume(buffer.size());
                if (!self->seal_) continue;
                self->unsealed(stations::LinkFault::NotSealed);
                break;
            }
            std::string text = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            if (self->seal_) {
                auto plain = self->seal_->open(text);
                if (!plain) {
                    self->unsealed(plain.error());
                    break;
                }
                text = std::move(*plain);
            }
            // A large message leaves no large buffer behind on an otherwise quiet connection.
            if (buffer.capacity() > 64 * 1024) buffer.shrink_to_fit();
            const auto wait = self->handle_text(text);
            if (self->refused_ >= self->limits().max_refused_per_connection) {
                log_stdout("🚫 [WebSocket] Closing " + self->address_ + ": " +
                           std::to_string(self->refused_) + " messages refused");
                break;
            }
            if (wait.count() > 0) {
                self->pause_.expires_after(wait);
                co_await self->pause_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                if (self->stopping_) break;
            }
        }
        self->wake_receivers(/*all_read=*/true);
        self->stop();
    }

    void log_loss(const error_code& ec) {
        if (ec == beast::error::timeout) {
            ++counters().closed_idle;
            log_stdout("⌛ [WebSocket] Connection closed after " +
                       std::to_string(limits().idle_timeout.count() / 1000) +
                       " s of silence: " + address_);
        } else if (ec == websocket::error::message_too_big) {
            ++counters().closed_oversized;
            log_stdout("🚫 [WebSocket] Message over " + std::to_string(limits().max_message_bytes) +
                       " bytes from " + address_ + ": connection closed");
        } else {
            // Gone without a close frame: reset, probes unanswered, a frame cut short.
            log_stdout("❌ WebSocket connection lost: " + address_ + ": " + ec.message());
        }
    }

    // Messages this client sends are put on the channel at once, but the other connections'
    // writers are woken only when the client has no more input at hand (or after a good batch):
    // a burst of messages then reaches each station in a few gathered writes instead of one
    // write per message, and a lone message is not held up at all.
    void wake_receivers(bool all_read) {
        if (unwoken_ == 0) return;
        if (!all_read && unwoken_ < kMaxUnwoken &&
            std::chrono::steady_clock::now() - first_unwoken_ < kMaxWakeDelay) {
            error_code ec;
            if (socket().available(ec) > 0 && !ec) return;  // the layer reads it at once
        }
        unwoken_ = 0;
        shared_->sender.wake_waiting();
    }

    void refused(std::atomic<std::uint64_t>& counter, const std::string& line) {
        ++counter;
        ++refused_;
        refusals_.log(line);
    }

    // Answers how long to wait before reading on: a station over its rate is read no faster than
    // its rate allows, so a flood costs the host little and slows the flooder itself.
    std::chrono::milliseconds handle_text(const std::string& text) {
        LogBatch log;
        log.add("📥 [WebSocket] Received message: ", log_text(text));
        // A paired station is counted as itself wherever it connects from; on the open network
        // an address is all there is to go by.
        if (auto wait = shared_->gate.admit_message(open_ ? gate_key_ : station_id_, text.size())) {
            log.flush();
            refused(counters().refused_by_rate,
                    "🚫 [WebSocket] Message dropped: " + address_ + " sends faster than " +
                        std::to_string(static_cast<long>(limits().messages_per_second)) +
                        " messages or " +
                        std::to_string(static_cast<long>(limits().bytes_per_second / 1024)) +
                        " KiB per second");
            return *wait;
        }
        auto json = parse_json(text);
        Result<WebSocketMessage> message = json ? WebSocketMessage::from_json(*json)
                                                : Result<WebSocketMessage>(fail(json.error()));
        if (!message) {
            log.add("❌ [WebSocket] Failed to parse message");
            log.flush();
            ++counters().refused_malformed;
            ++refused_;
            return {};
        }
        const std::string type = log_text(message->message_type, 64);
        if (!open_) {
            if (!role_may_send(role_, message->message_type)) {
                log.flush();
                refused(counters().refused_by_role,
                        "🚫 [WebSocket] Message dropped: " + log_text(source_) + " may not send " +
                            type);
                return {};
            }
            // The host names the sender: a station cannot speak as another.
            message->source = source_;
            message->origin = station_id_;
        } else {
            message->origin.clear();
        }
        log.add("✅ [WebSocket] Parsed message type: ", type);
        auto outbound = make_outbound(*message);
        if (!open_) note_in_ledger(*message, outbound);
        const auto weight = outbound->weight();
        auto sent = shared_->sender.send(std::move(outbound), /*wake=*/false, weight);
        if (sent && unwoken_++ == 0) first_unwoken_ = std::chrono::steady_clock::now();
        if (sent)
            log.add("✅ [WebSocket] Broadcasted successfully");
        else
            log.add("❌ [WebSocket] Broadcast failed: ", sent.error());
        log.flush();
        return {};
    }

    static asio::awaitable<void> write_loop(std::shared_ptr<Session> self) {
        auto& receiver = *self->receiver_;
        auto& control = self->control_;
        LogBatch log;
        std::vector<SharedMessage> batch;
        std::vector<asio::const_buffer> buffers;  // both grow on first use: idle ones stay small
        std::vector<std::string> sealed;          // a sealed link's frames of the batch
        auto frame_size = [&](std::size_t i) {
            return self->seal_ ? sealed[i].size() : batch[i]->frame.size();
        };
        while (!self->stopping_) {
            batch.clear();
            buffers.clear();
            std::optional<ControlWrite> reply = std::exchange(control.pending, std::nullopt);
            if (reply) {
                buffers.push_back(asio::buffer(reply->bytes));
                // No message may follow a close frame.
                if (is_close_frame(reply->bytes)) self->closed_ = true;
            }
            if (!self->closed_) {
                // Lagging drops the oldest messages for this client alone; it goes on.
                (void)receiver.try_recv_many(batch, kMaxBuffers - buffers.size(), kMaxBatchBytes);
                if (self->seal_ && sealed.size() < batch.size()) sealed.resize(batch.size());
                for (std::size_t i = 0; i < batch.size(); ++i) {
                    if (self->seal_) self->seal_frame(batch[i]->json(), sealed[i]);
                    buffers.push_back(asio::buffer(self->seal_ ? sealed[i] : batch[i]->frame));
                }
            }
            if (buffers.empty()) {
                if (!self->closed_ && !receiver.arm()) continue;
                log.flush();  // nothing more to send for now
                self->wake_.expires_at(asio::steady_timer::time_point::max());
                error_code ec;
                co_await self->wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }

            error_code ec;
            std::size_t written = co_await asio::async_write(
                self->socket(), buffers, asio::redirect_error(asio::use_awaitable, ec));
            if (reply) {
                const auto size = reply->bytes.size();
                reply->done(written >= size ? error_code{} : ec, std::min(written, size));
                written -= std::min(written, size);
            }
            if (self->stopping_) break;
            // Each message's lines as if it had been sent on its own: a message whose frame went
            // out whole counts as sent, the first one that did not reports the failure.
            bool failed = false;
            for (std::size_t i = 0; i < batch.size(); ++i) {
                log.add("📤 [WebSocket] Broadcasting to client ", self->address_,
                        ": message_type=", log_text(batch[i]->message_type, 64));
                if (written < frame_size(i)) {
                    log.add("❌ [WebSocket] Failed to send to client ", self->address_, ": ",
                            ec.message());
                    failed = true;
                    break;
                }
                written -= frame_size(i);
                log.add("✅ [WebSocket] Message sent to client ", self->address_);
            }
            // A large message leaves no large buffer behind.
            for (auto& frame : sealed)
                if (frame.capacity() > 64 * 1024) std::string().swap(frame);
            if (failed || (ec && batch.empty())) break;
        }
        log.flush();
        control.ended = true;
        if (auto reply = std::exchange(control.pending, std::nullopt))
            reply->done(asio::error::operation_aborted, 0);
        self->stop();
    }

    // Ends whichever of the reader and writer is still running; the connection closes when the
    // last of them lets go of the session.
    void stop() {
        if (stopping_) return;
        stopping_ = true;
        wake_.cancel();
        deadline_.cancel();
        pause_.cancel();
        error_code ignored;
        socket().cancel(ignored);
        if (!control_.engaged) socket().close(ignored);
    }

    ControlQueue control_;  // before ws_, which refers to it
    websocket::stream<FrameSocket> ws_;
    asio::steady_timer wake_;
    asio::steady_timer deadline_;
    asio::steady_timer pause_;  // a station over its rate waits here before it is read on
    std::string address_;
    std::string gate_key_;
    std::shared_ptr<ServerShared> shared_;
    RefusalLog refusals_;
    const bool open_;
    stations::Role role_ = stations::Role::Console;
    std::string source_;
    std::string station_id_;
    std::uint64_t token_ = 0;
    bool promoted_ = false;  // counted as a station's connection, no longer an unproven one
    std::optional<MessageReceiver> receiver_;
    std::optional<stations::LinkSeal> seal_;  // a sealed link's keys and counters
    bool stopping_ = false;
    bool closed_ = false;  // a close frame has been written
    bool deadline_passed_ = false;
    std::size_t refused_ = 0;
    std::size_t unwoken_ = 0;  // messages put on the channel since the writers were last woken
    std::chrono::steady_clock::time_point first_unwoken_;
};

}  // namespace

void start_session(tcp::socket socket, std::string address, std::string gate_key,
                   std::shared_ptr<ServerShared> shared) {
    auto session = std::make_shared<Session>(std::move(socket), std::move(address),
                                             std::move(gate_key), std::move(shared));
    auto executor = session->executor();
    asio::co_spawn(executor, Session::run(std::move(session)), asio::detached);
}

bool replayable(const OutboundMessage& message) {
    if (message.message_type != "new_order" || !message.order_status) return true;
    return *message.order_status != "cancelled" && *message.order_status != "served";
}

}  // namespace qrn
