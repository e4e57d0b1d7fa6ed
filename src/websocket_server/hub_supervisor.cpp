/*
 * Decides once per tick whether this host serves the station network, and moves it between serving
 * and standing by. While standing by, it probes the other candidates over HTTP and holds one
 * sealed WebSocket link to the serving one, collecting open orders from it. HubElection::decide
 * turns the probe results and the time a hub was last heard into an action; become_hub and
 * step_down carry that action out on the shared state. The coroutines run on one strand and share
 * the Impl's fields there, while the fields status() reads have a mutex.
 */
#include "websocket_server/hub_supervisor.hpp"

// clang-format off
#include <utility>  // Boost 1.74's awaitable.hpp needs it first
// clang-format on
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <map>
#include <mutex>

#include "common/log.hpp"
#include "common/time.hpp"

// g++ 12 takes Asio's recycling allocator of a coroutine frame for a mismatched delete in the
// longer coroutines below (a known false positive of that release).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qrn {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Works from the time since another hub was last heard. With kSilence at 3 s and kGrace at 1.5 s,
// the first live candidate serves after 3 s of silence, and one with a live candidate before it
// waits 4.5 s. If that earlier candidate is not alive, the later one does not add the grace.
HubElection::Action HubElection::decide(Clock::time_point now, std::size_t me,
                                        const std::vector<PeerView>& peers, bool serving) {
    bool other_serving = false, earlier_serving = false, earlier_alive = false;
    for (std::size_t i = 0; i < peers.size(); ++i) {
        if (i == me) continue;
        other_serving = other_serving || peers[i].serving;
        if (i < me) {
            earlier_serving = earlier_serving || peers[i].serving;
            earlier_alive = earlier_alive || peers[i].alive;
        }
    }
    // The link may have recorded a later moment than `now`, which the caller took before its
    // probes; max keeps the time from going back.
    if (other_serving) last_hub_seen_ = std::max(last_hub_seen_, now);
    // Only the later of two serving hosts yields. The earlier one stays, so they do not both step
    // down.
    if (serving) return earlier_serving ? Action::Yield : Action::Stay;
    // Another hub in service, or a recent hand-over, rules out serving however long the silence
    // has been.
    if (other_serving || now < hold_until_) return Action::Stay;
    const auto silence = now - last_hub_seen_;
    if (silence < kSilence) return Action::Stay;
    if (earlier_alive && silence < kSilence + kGrace) return Action::Stay;
    return Action::Serve;
}

namespace {

constexpr std::chrono::milliseconds kTick = 250ms;
constexpr std::chrono::milliseconds kProbeEvery = 1000ms;
constexpr std::chrono::milliseconds kProbeTimeout = 800ms;
// A third of kSilence, so one late beat does not look like a dead hub.
constexpr std::chrono::milliseconds kHeartbeatEvery = 1000ms;
// Open orders a standing-by candidate keeps to replay when it takes over.
constexpr std::size_t kMaxOpenOrders = 500;
// What a hub's answer to a probe or a link message may be at most.
constexpr std::size_t kMaxLinkMessage = 1024 * 1024;

// Gives an empty string for a missing key, a value that is not a string, or a json that is not an
// object, so callers test for one case only.
std::string text_of(const Json& json, const char* key) {
    auto it = json.is_object() ? json.find(key) : json.end();
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool finished(const std::string& status) {
    std::string lower = status;
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127;
    // hence the cast.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "served" || lower == "cancelled";
}

}  // namespace

// Held through a shared_ptr so that the loop and the probes can keep it alive. Fields without a
// lock of their own belong to the strand and must not be touched from another thread.
struct HubSupervisor::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(WebSocketState& s)
        : state(s),
          strand(asio::make_strand(s.executor)),
          election(HubElection::Clock::now()) {}

    // A reference, so the state has to outlive the coroutines that use this object.
    WebSocketState& state;
    asio::strand<asio::any_io_executor> strand;
    HubElection election;

    // Read by status() from other threads.
    mutable std::mutex mutex;
    // Guarded by mutex together with taking_over. They are written on the strand and read by
    // status().
    std::string hub_id, hub_name;
    bool taking_over = false;

    // One entry per candidate in list order, from the last finished round of probes. This host's
    // own entry keeps its default of neither alive nor serving.
    std::vector<PeerView> peers;
    HubElection::Clock::time_point next_probe{};
    bool probed_once = false;
    bool link_running = false;
    std::string link_target;  // the station id the link serves
    // Set from the caller's thread and consumed by the loop, so it is atomic and needs no lock.
    std::atomic<bool> hand_over_asked{false};
    RefusalLog refusals;
    // The roster version last broadcast; send_heartbeat compares against it to send a changed list
    // once.
    std::uint64_t roster_sent = 0;
    // id -> (the announcement as heard, its origin), oldest first in `order`.
    std::map<std::string, std::pair<std::string, std::string>> open_orders;
    // Holds the same ids as open_orders, each once. Both have to change together, because
    // become_hub looks up every id listed here.
    std::deque<std::string> order;

    StationTrust& trust() { return *state.trust; }
    bool serving() const { return state.serving->load(); }

    // ---- probes: GET /hub answers {serving, hub_id, hub_name} without a proof
    asio::awaitable<PeerView> probe(stations::HubCandidate candidate) {
        PeerView view;
        beast::tcp_stream stream(strand);
        error_code ec;
        tcp::resolver resolver(strand);
        // One deadline for connect, write and read, as it is not set again between them. It does
        // not cover the name lookup; the timer in probe_all bounds the wait for that.
        stream.expires_after(kProbeTimeout);
        auto found = co_await resolver.async_resolve(candidate.address,
                                                     std::to_string(candidate.port),
                                                     asio::redirect_error(asio::use_awaitable, ec));
        if (!ec)
            co_await stream.async_connect(found, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return view;
        // A completed connection is enough to count as alive, even if the request then fails. Such
        // a host still makes later candidates wait out the grace.
        view.alive = true;
        http::request<http::empty_body> request{http::verb::get, std::string(kHubPath), 11};
        request.set(http::field::host, candidate.address);
        co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(4096);
        if (!ec)
            co_await http::async_read(stream, buffer, parser,
                                      asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return view;
        auto json = parse_json(parser.get().body());
        // The answer has to name the expected station, so another host found at that address is
        // not taken for the serving candidate.
        if (json && json->is_object() && text_of(*json, "hub_id") == candidate.station_id) {
            auto s = json->find("serving");
            view.serving = s != json->end() && s->is_boolean() && s->get<bool>();
        }
        co_return view;
    }

    // Probes every other candidate at once; one that has not answered in time counts as dead.
    asio::awaitable<void> probe_all(const std::vector<stations::HubCandidate>& candidates,
                                    std::size_t me) {
        // Shared with the probes, because one may finish after this coroutine has stopped waiting.
        // Its late result then goes into this vector and not into peers.
        auto results = std::make_shared<std::vector<PeerView>>(candidates.size());
        auto left = std::make_shared<std::size_t>(candidates.size());
        // A limit of 1.6 s for the whole round. An entry whose probe has not finished by then
        // still has its default and so counts as dead.
        auto done = std::make_shared<asio::steady_timer>(strand, kProbeTimeout * 2);
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (i == me) {
                --*left;
                continue;
            }
            asio::co_spawn(strand,
                           [self = shared_from_this(), c = candidates[i], i, results, left,
                            done]() -> asio::awaitable<void> {
                               auto view = co_await self->probe(c);
                               (*results)[i] = view;
                               // The last probe to finish ends the wait early; the cancelled wait
                               // only sets ec, which is ignored.
                               if (--*left == 0) done->cancel();
                           },
                           asio::detached);
        }
        // With this host as the only candidate the count is already 0, and waiting would cost the
        // full 1.6 s.
        if (*left > 0) {
            error_code ec;
            co_await done->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        peers = *results;
        probed_once = true;
    }

    // ---- the link to the serving hub, held while standing by
    void note_heard(const std::string& text) {
        auto json = parse_json(text);
        if (!json || !json->is_object()) return;
        const auto type = text_of(*json, "message_type");
        const auto data = json->value("data", Json());
        // Any message that parses as an object counts as a sign of life, not just a heartbeat.
        election.heard_hub(HubElection::Clock::now());
        if (type == "new_order") {
            const auto id = text_of(data, "id");
            if (id.empty()) return;
            if (finished(text_of(data, "status"))) {
                forget(id);
                return;
            }
            // An order announced again keeps its place in the queue while its text and origin are
            // replaced. The 501st different order pushes out the oldest.
            if (!open_orders.contains(id)) order.push_back(id);
            open_orders[id] = {text, text_of(*json, "origin")};
            if (order.size() > kMaxOpenOrders) forget(order.front());
        } else if (type == "order_status_update") {
            if (finished(text_of(data, "status"))) forget(text_of(data, "order_id"));
        } else if (type == "hub_roster") {
            (void)trust().save_hub_roster(data);
        } else if (type == "hub_heartbeat") {
            // Hearing a hub's heartbeat also ends the taking-over state, since someone is serving.
            std::lock_guard lock(mutex);
            hub_id = text_of(data, "hub_id");
            hub_name = text_of(data, "hub_name");
            taking_over = false;
        }
    }

    // The queue is searched only if the map held the id, so an unknown or empty id costs no scan.
    void forget(const std::string& id) {
        if (open_orders.erase(id)) std::erase(order, id);
    }

    // Runs one link from connect to close: read the challenge, send the proof, check the welcome,
    // then open sealed frames until an error or until this host serves. A failure goes into `ec`,
    // which makes the later steps skip themselves. The end clears link_running, so the loop can
    // start another link on a later tick if a hub is still seen serving.
    asio::awaitable<void> link(stations::HubCandidate hub) {
        link_running = true;
        link_target = hub.station_id;
        error_code ec;
        tcp::resolver resolver(strand);
        auto found = co_await resolver.async_resolve(hub.address, std::to_string(hub.port),
                                                     asio::redirect_error(asio::use_awaitable, ec));
        websocket::stream<beast::tcp_stream> ws(strand);
        // This single 1.6 s deadline covers everything from the connect to the welcome, so a host
        // that accepts and then says nothing cannot hold the link slot.
        beast::get_lowest_layer(ws).expires_after(kProbeTimeout * 2);
        if (!ec)
            co_await beast::get_lowest_layer(ws).async_connect(
                found, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec)
            co_await ws.async_handshake(hub.address, "/",
                                        asio::redirect_error(asio::use_awaitable, ec));
        beast::flat_buffer buffer;
        std::string nonce, client_nonce;
        std::optional<stations::LinkSeal> seal;
        Json roster;  // the welcome's, kept once the first sealed frame shows the welcome was true
        if (!ec) {
            ws.read_message_max(kMaxLinkMessage);
            co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        }
        if (!ec) {
            auto challenge = parse_json(beast::buffers_to_string(buffer.data()));
            // async_read appends to the buffer, so each message has to be consumed before the next
            // read or the two would run together.
            buffer.consume(buffer.size());
            const auto data = challenge && challenge->is_object() ? challenge->value("data", Json())
                                                                  : Json();
            nonce = text_of(data, "nonce");
            auto answer = trust().answer_challenge(nonce, text_of(data, "restaurant_id"));
            // A refusal is turned into an error code so that it takes the same path as a network
            // failure.
            if (!answer) ec = asio::error::access_denied;
            if (!ec) {
                client_nonce = text_of(*answer, "client_nonce");
                const auto proof = dump_json(WebSocketMessage{"station_proof", *answer,
                                                              "till", now_rfc3339()}
                                                 .to_json());
                ws.text(true);
                co_await ws.async_write(asio::buffer(proof),
                                        asio::redirect_error(asio::use_awaitable, ec));
            }
        }
        if (!ec) co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) {
            const auto welcome_text = beast::buffers_to_string(buffer.data());
            auto welcome = parse_json(welcome_text);
            buffer.consume(buffer.size());
            const auto data =
                welcome && welcome->is_object() ? welcome->value("data", Json()) : Json();
            // Needs both nonces of this handshake along with the hub's proof. Without a root there
            // are no keys, and the link ends.
            auto root = trust().hub_link(nonce, client_nonce, text_of(data, "hub_proof"),
                                         data.value("secret_update", Json()));
            if (!root) {
                ec = asio::error::access_denied;
            } else {
                // Every later frame is sealed with keys bound to the welcome as it came.
                seal.emplace(*root, stations::LinkSide::Station, welcome_text);
                // Sealing adds 26 bytes and base64 a third, so a plain message of 1048576 bytes
                // arrives as 1398136 characters. The old limit would cut off the largest allowed
                // messages.
                ws.read_message_max(stations::LinkSeal::sealed_size(kMaxLinkMessage));
                roster = data.value("roster", Json());
            }
        }
        if (!ec) {
            // From here the hub's own heartbeat keeps the link alive; silence ends it.
            beast::get_lowest_layer(ws).expires_never();
            // The websocket stream's own timer replaces the TCP stream's, which has to be off by
            // then because the two would interfere. A hub that sends nothing for 3 s makes the
            // pending read fail.
            websocket::stream_base::timeout timeouts{};
            timeouts.handshake_timeout = kProbeTimeout * 2;
            timeouts.idle_timeout = HubElection::kSilence;
            // With pings on, a pong would count as activity and hide a hub that still answers but
            // no longer sends heartbeats.
            timeouts.keep_alive_pings = false;
            ws.set_option(timeouts);
        }
        // serving() is looked at between reads only, so after a takeover the link ends with its
        // next frame or its idle timeout.
        while (!ec && !serving()) {
            co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            // A binary frame is refused without being opened. The seal is set here, as ec is clear
            // only if the welcome was accepted.
            auto plain = ws.got_text() ? seal->open(beast::buffers_to_string(buffer.data()))
                                       : std::unexpected(stations::LinkFault::NotSealed);
            buffer.consume(buffer.size());
            if (!plain) {
                refusals.log("🚫 [WebSocket] Closing the link to the serving till " +
                             log_text(hub.name) + ": " +
                             std::string(stations::link_fault_text(plain.error())));
                break;
            }
            if (seal->received() == 1 && roster.is_object()) (void)trust().save_hub_roster(roster);
            note_heard(*plain);
        }
        link_running = false;
        link_target.clear();
    }

    // ---- taking over and stepping down
    void become_hub() {
        std::size_t kept = 0;
        {
            // Code that takes both locks has to take them in this order, or two threads could
            // deadlock.
            std::lock_guard sender_lock(state.sender_mutex);
            std::lock_guard history_lock(state.history->mutex);
            auto& history = *state.history;
            history.messages.clear();
            history.bytes = 0;
            // Goes oldest first, so the rebuilt history replays orders in the sequence they were
            // first heard. Texts that no longer parse into a message are skipped.
            for (const auto& id : order) {
                const auto& [text, origin] = open_orders.at(id);
                auto json = parse_json(text);
                if (!json) continue;
                auto message = WebSocketMessage::from_json(*json);
                if (!message) continue;
                auto outbound = make_outbound(*message);
                history.messages.push_back(outbound);
                history.bytes += outbound->weight();
                // An order heard without an origin still enters the history, but note_order
                // ignores an empty owner.
                state.ledger->note_order(id, origin);
                ++kept;
            }
            // Trims from the front, taking off each message's weight so that history.bytes stays
            // the sum of what is left.
            while (history.messages.size() > kHistoryLimit) {
                history.bytes -= history.messages.front()->weight();
                history.messages.pop_front();
            }
        }
        open_orders.clear();
        order.clear();
        // Set only after the history and the ledger are filled, so a station admitted because of
        // this flag finds the orders ready.
        state.serving->store(true);
        {
            std::lock_guard lock(mutex);
            hub_id = trust().station_id();
            hub_name = trust().display_name();
            taking_over = false;
        }
        log_stdout("🔁 [WebSocket] This till now serves the station network (" +
                   std::to_string(kept) + " open orders kept for the replay)");
    }

    void step_down(const std::string& why) {
        // The flag goes down first and the sessions are closed last, so a station that reconnects
        // at once meets a host that is already standing by. History and ledger are emptied in
        // between, so nothing stale is replayed if this host serves again.
        state.serving->store(false);
        {
            std::lock_guard lock(state.history->mutex);
            state.history->messages.clear();
            state.history->bytes = 0;
        }
        state.ledger->clear();
        log_stdout("🔁 [WebSocket] This till stops serving the station network: " + why);
        trust().close_all_sessions();
    }

    // Called about once a second while serving. The lock is held to the end, so the sender cannot
    // be replaced between the check and the last send.
    void send_heartbeat() {
        std::lock_guard sender_lock(state.sender_mutex);
        if (!state.sender) return;
        Json data = Json::object();
        data["hub_id"] = trust().station_id();
        data["hub_name"] = trust().display_name();
        auto roster = trust().hub_roster();
        const std::uint64_t version =
            roster ? roster->value("version", std::uint64_t{0}) : std::uint64_t{0};
        data["roster_version"] = version;
        auto beat = make_outbound(WebSocketMessage{"hub_heartbeat", std::move(data), "hub",
                                                   now_rfc3339(), trust().station_id()});
        (void)state.sender->send(beat, true, beat->weight());
        // A changed candidate list goes to every station at once.
        if (roster && version != roster_sent) {
            // If version 4 was sent last and the roster is now 5, this beat is followed by one
            // hub_roster, and later beats send none until the version changes again.
            roster_sent = version;
            auto message = make_outbound(
                WebSocketMessage{"hub_roster", *roster, "hub", now_rfc3339(), trust().station_id()});
            (void)state.sender->send(message, true, message->weight());
        }
    }

    // The main loop, one pass per 250 ms tick: heartbeat, hand-over request, probes, link, then
    // the decision. It ends on the first tick that finds the server stopped or a different
    // generation running.
    asio::awaitable<void> run(std::uint64_t generation) {
        asio::steady_timer tick(strand);
        auto last_beat = HubElection::Clock::now();
        for (;;) {
            tick.expires_after(kTick);
            error_code ec;
            co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            // The server this supervisor was started for has stopped (a later start has its own).
            if (!state.running.load() || state.generation.load() != generation) co_return;
            const auto now = HubElection::Clock::now();
            // Comes before the candidate check, so a host that is not on the list sends heartbeats
            // too while it serves.
            if (serving() && now - last_beat >= kHeartbeatEvery) {
                last_beat = now;
                send_heartbeat();
            }
            // Read again on every tick, because a roster heard over the link can change the list
            // and this host's place in it.
            const auto me = trust().candidate_index();
            if (!me) {
                // Not a candidate: this host serves its own network, as a single till does.
                if (!serving()) state.serving->store(true);
                continue;
            }
            const auto candidates = trust().hub_candidates();
            // exchange consumes the request even while standing by, so it cannot take effect
            // later, after this host has started to serve.
            if (hand_over_asked.exchange(false) && serving()) {
                // This host has heard no other hub while serving, so without the 4.5 s hold the
                // decision further down could send it straight back to serving in the same tick.
                election.hand_over(now);
                step_down("handed over");
                std::lock_guard lock(mutex);
                taking_over = true;
            }
            if (now >= next_probe) {
                next_probe = now + kProbeEvery;
                co_await probe_all(candidates, *me);
            }
            // The election starts out as if the silence had already lasted 3 s, so a decision
            // before the first probes could take over from a healthy hub.
            if (!probed_once) continue;
            if (!serving() && !link_running) {
                // peers may come from a round with a shorter or longer list, hence both bounds.
                // Only the first serving candidate gets a link.
                for (std::size_t i = 0; i < candidates.size() && i < peers.size(); ++i)
                    if (i != *me && peers[i].serving) {
                        asio::co_spawn(strand, link(candidates[i]), asio::detached);
                        break;
                    }
            }
            switch (election.decide(now, *me, peers, serving())) {
                case HubElection::Action::Stay:
                    break;
                case HubElection::Action::Yield:
                    step_down("an earlier till on the list serves it");
                    break;
                case HubElection::Action::Serve: {
                    {
                        std::lock_guard lock(mutex);
                        // If the last look finds someone serving, this stays set until that hub's
                        // heartbeat arrives over the link.
                        taking_over = true;
                    }
                    // A last look, so that two candidates never both take over.
                    co_await probe_all(candidates, *me);
                    // This host's own entry is never marked serving, so it needs no exclusion
                    // here.
                    const bool someone = std::ranges::any_of(peers, [](const PeerView& p) {
                        return p.serving;
                    });
                    if (!someone) become_hub();
                    break;
                }
            }
        }
    }
};

HubSupervisor::HubSupervisor(WebSocketState& state) : impl_(std::make_shared<Impl>(state)) {}

// Has to be called after the state's generation is set for the new server, since the loop compares
// against the value taken here. A loop left from an earlier start ends at its next tick.
void HubSupervisor::start() {
    const auto generation = impl_->state.generation.load();
    // The lambda owns a reference to impl, so the loop can go on after the HubSupervisor itself is
    // destroyed.
    asio::co_spawn(
        impl_->strand, [impl = impl_, generation]() { return impl->run(generation); },
        asio::detached);
}

// Only leaves a request; the loop steps down on a later tick, and only if it is serving then.
void HubSupervisor::hand_over() { impl_->hand_over_asked = true; }

// Can be called from any thread: the mutex covers the names and takingOver, and serving is an
// atomic of its own.
Json HubSupervisor::status() const {
    std::lock_guard lock(impl_->mutex);
    Json out = Json::object();
    out["serving"] = impl_->serving();
    out["hubId"] = impl_->hub_id;
    out["hubName"] = impl_->hub_name;
    out["takingOver"] = impl_->taking_over;
    return out;
}

}  // namespace qrn
