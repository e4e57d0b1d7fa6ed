// A till that serves the station network dies (SIGKILL): the next till on the list takes over,
// the kitchen finds it by itself and replays the open orders, the kitchen's bump of the dead
// till's order is kept for it, and when that till comes back it stands by and hears the bump.
// Two headless hosts play the tills; the kitchen is a client of this test that proves itself
// with the same station key.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// clang-format off
#include <utility>  // Boost 1.74's awaitable.hpp needs it first
// clang-format on
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "common/json.hpp"
#include "support/temp_dir.hpp"
#include "websocket_server/admission.hpp"
#include "websocket_server/link_seal.hpp"

extern char** environ;

using namespace qrn;
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

unsigned short free_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// A headless host kept running, spoken to through its bridge.
class LiveHost {
  public:
    LiveHost(const fs::path& data, const std::string& key) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
        env_text.push_back("XDG_DATA_HOME=" + data.string());
        env_text.push_back("QRN_SKIP_REMOTE_SYNC=1");
        env_text.push_back("QRN_STATION_KEY=" + key);
        env_text.push_back("QRN_ROUTE_PROBE_IP=127.0.0.1");
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::string exe = QRN_EXE_PATH, headless = "--headless", mode = "--mode=pos";
        char* argv[] = {exe.data(), headless.data(), mode.data(), nullptr};
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, env.data()) != 0)
            throw std::runtime_error("cannot start the host");
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        reader_ = std::thread([this, fd = out[0]] { read_replies(fd); });
    }
    ~LiveHost() {
        kill9();
        if (reader_.joinable()) reader_.join();
    }

    // {"ok": …} or {"error": …}; {"error": "no reply"} when the host died first.
    Json call(const std::string& cmd, Json args = Json::object()) {
        int id;
        {
            std::lock_guard lock(mutex_);
            id = next_id_++;
        }
        const auto line = dump_json(Json{{"id", id}, {"cmd", cmd}, {"args", args}}) + "\n";
        {
            std::lock_guard lock(write_mutex_);
            if (to_ < 0 ||
                ::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                return Json{{"error", "no reply"}};
        }
        std::unique_lock lock(mutex_);
        replied_.wait_for(lock, std::chrono::seconds(15),
                          [&] { return replies_.contains(id) || ended_; });
        if (!replies_.contains(id)) return Json{{"error", "no reply"}};
        return replies_[id];
    }
    Json ok(const std::string& cmd, Json args = Json::object()) {
        auto reply = call(cmd, std::move(args));
        EXPECT_TRUE(reply.contains("ok")) << cmd << ": " << reply.dump();
        return reply.value("ok", Json());
    }

    void kill9() {
        std::lock_guard lock(write_mutex_);
        if (pid_ > 0) {  // our own child, by its own pid
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (to_ >= 0) ::close(to_);
        to_ = -1;
    }

  private:
    void read_replies(int fd) {
        std::FILE* in = ::fdopen(fd, "r");
        char line[1 << 16];
        while (std::fgets(line, sizeof line, in)) {
            auto json = Json::parse(line, nullptr, false);
            if (!json.is_object() || !json.contains("id") || !json["id"].is_number()) continue;
            std::lock_guard lock(mutex_);
            replies_[json["id"].get<int>()] = json;
            replied_.notify_all();
        }
        std::fclose(in);
        std::lock_guard lock(mutex_);
        ended_ = true;
        replied_.notify_all();
    }

    pid_t pid_ = -1;
    int to_ = -1;
    std::mutex write_mutex_;  // the request pipe: calls from several threads, and the kill
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable replied_;
    std::map<int, Json> replies_;
    int next_id_ = 1;
    bool ended_ = false;
};

// What seals a station's link once the hub's welcome has come: the station's host (through its
// commands) or a trust of the test's.
struct Sealer {
    std::function<std::string(const std::string&)> seal;
    std::function<std::optional<std::string>(const std::string&)> open;
};

// A station's link that proves itself with `prove` (a host's answer, or a trust of the test's) and
// then seals every frame with what `seal_with` gives for the welcome.
class Station {
  public:
    using Prove = std::function<Json(const std::string& nonce, const std::string& restaurant)>;
    using SealWith = std::function<std::optional<Sealer>(
        const std::string& nonce, const std::string& client_nonce, const std::string& welcome)>;
    Station(Prove prove, SealWith seal_with)
        : prove_(std::move(prove)), seal_with_(std::move(seal_with)) {}

    // Tries the candidates' ports in order, as the pages do, until one admits it.
    bool connect(const std::vector<unsigned short>& ports, std::chrono::seconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            for (auto port : ports)
                if (try_port(port)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // The next message that is not a heartbeat, within `limit`; null when the link ends first.
    Json next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto until = Clock::now() + limit;
        while (ws_ && Clock::now() < until) {
            beast::get_lowest_layer(*ws_).expires_at(until);
            beast::flat_buffer buffer;
            boost::system::error_code ec;
            ws_->read(buffer, ec);
            if (ec) {
                ws_.reset();
                break;
            }
            auto text = sealer_->open(beast::buffers_to_string(buffer.data()));
            if (!text) {
                ws_.reset();
                break;
            }
            auto json = Json::parse(*text, nullptr, false);
            if (json.is_object() && json["message_type"] != "hub_heartbeat") return json;
        }
        return nullptr;
    }

    void send(const std::string& type, const Json& data) {
        if (!ws_) return;
        ws_->text(true);
        boost::system::error_code ec;
        ws_->write(asio::buffer(sealer_->seal(dump_json(Json{{"message_type", type},
                                                             {"data", data},
                                                             {"source", "test"},
                                                             {"timestamp", "t"}}))),
                   ec);
    }
    bool up() const { return ws_ != nullptr; }

  private:
    bool try_port(unsigned short port) {
        auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(io_);
        boost::system::error_code ec;
        beast::get_lowest_layer(*ws).expires_after(std::chrono::seconds(2));
        beast::get_lowest_layer(*ws).connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (!ec) ws->handshake("127.0.0.1", "/", ec);
        beast::flat_buffer buffer;
        if (!ec) ws->read(buffer, ec);  // the challenge, or a "standby" close
        if (ec) return false;
        auto challenge = Json::parse(beast::buffers_to_string(buffer.data()));
        auto answer = prove_(challenge["data"]["nonce"].get<std::string>(),
                             challenge["data"]["restaurant_id"].get<std::string>());
        if (answer.is_null()) return false;
        ws->text(true);
        ws->write(asio::buffer(dump_json(Json{{"message_type", "station_proof"},
                                              {"data", answer},
                                              {"source", "test"},
                                              {"timestamp", "t"}})),
                  ec);
        buffer.consume(buffer.size());
        if (!ec) ws->read(buffer, ec);  // the welcome
        if (ec) return false;
        auto sealer = seal_with_(challenge["data"]["nonce"].get<std::string>(),
                                 answer.value("client_nonce", ""),
                                 beast::buffers_to_string(buffer.data()));
        if (!sealer) return false;
        sealer_ = std::move(*sealer);
        ws_ = std::move(ws);
        return true;
    }

    Prove prove_;
    SealWith seal_with_;
    std::optional<Sealer> sealer_;
    asio::io_context io_;
    std::unique_ptr<websocket::stream<beast::tcp_stream>> ws_;
};

}  // namespace

TEST(HubFailover, TheNextTillTakesOverReplaysTheOrdersAndKeepsTheBumpForTheTillThatDied) {
    test::TempDir dir;
    const auto key = stations::random_key();
    const auto key_hex = stations::to_hex(key);
    const auto port_a = free_port(), port_b = free_port();
    auto a = std::make_unique<LiveHost>(dir / "a", key_hex);
    LiveHost b(dir / "b", key_hex);
    auto start = [](LiveHost& host, unsigned short port) {
        host.ok("start_local_websocket_server",
                Json{{"port", port}, {"deviceName", "till"}, {"deviceType", "pos"}});
    };
    start(*a, port_a);
    start(b, port_b);
    const auto id_a = a->ok("get_station_network_identity")["stationId"].get<std::string>();
    const auto id_b = b.ok("get_station_network_identity")["stationId"].get<std::string>();
    auto roster = a->ok("set_hub_candidates",
                        Json{{"candidates", Json::array({{{"stationId", id_a},
                                                          {"name", "Till A"},
                                                          {"address", "127.0.0.1"},
                                                          {"port", port_a}},
                                                         {{"stationId", id_b},
                                                          {"name", "Till B"},
                                                          {"address", "127.0.0.1"},
                                                          {"port", port_b}}})}});
    EXPECT_EQ(b.ok("save_hub_roster", Json{{"roster", roster}}), true);

    auto serving = [](LiveHost& host) {
        auto status = host.call("get_station_network_status").value("ok", Json());
        return status.is_object() && status.value("serving", false);
    };
    auto wait_for = [](const std::function<bool()>& condition, std::chrono::seconds limit) {
        const auto until = Clock::now() + limit;
        while (!condition() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return condition();
    };
    ASSERT_TRUE(wait_for([&] { return serving(*a) && !serving(b); }, std::chrono::seconds(10)));

    // Never two tills serving at once, watched all along (Till A is replaced under the lock).
    std::atomic<bool> watching{true};
    std::atomic<int> both{0};
    std::mutex replacing_a;
    std::thread watcher([&] {
        while (watching) {
            {
                std::lock_guard lock(replacing_a);
                if (serving(b) && a && serving(*a)) ++both;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    StationTrust kitchen_trust(stations::StationFiles(std::nullopt), stations::Role::Kitchen, key,
                               false);
    Station kitchen(
        [&](const std::string& nonce, const std::string& restaurant) {
            return kitchen_trust.answer_challenge(nonce, restaurant).value_or(Json());
        },
        [&](const std::string& nonce, const std::string& client_nonce,
            const std::string& welcome) -> std::optional<Sealer> {
            auto root = kitchen_trust.hub_link(
                nonce, client_nonce, Json::parse(welcome)["data"].value("hub_proof", ""));
            if (!root) return std::nullopt;
            auto seal =
                std::make_shared<stations::LinkSeal>(*root, stations::LinkSide::Station, welcome);
            return Sealer{[seal](const std::string& text) { return seal->seal(text); },
                          [seal](const std::string& frame) -> std::optional<std::string> {
                              auto plain = seal->open(frame);
                              if (!plain) return std::nullopt;
                              return *plain;
                          }};
        });
    ASSERT_TRUE(kitchen.connect({port_a, port_b}, std::chrono::seconds(10)));
    a->ok("broadcast_order", Json{{"order", {{"id", "a1"}, {"status", "pending"}, {"items", Json::array()}}},
                                  {"source", "pos"}});
    auto heard = kitchen.next();
    EXPECT_EQ(heard["data"]["id"], "a1");
    EXPECT_EQ(heard["origin"], id_a);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // Till B hears it too

    const auto killed = Clock::now();
    a->kill9();
    // The link ends with Till A; what it had sent before it died may still arrive first (on a
    // slow machine, the roster it sends each joining station), but no order.
    for (Json m; !(m = kitchen.next(std::chrono::seconds(5))).is_null();)
        EXPECT_NE(m.value("message_type", ""), "new_order") << m.dump();
    ASSERT_TRUE(kitchen.connect({port_a, port_b}, std::chrono::seconds(15)));
    const auto back = Clock::now();
    auto replayed = kitchen.next();
    EXPECT_EQ(replayed["data"]["id"], "a1");
    EXPECT_EQ(replayed["origin"], id_a);
    EXPECT_TRUE(serving(b));
    std::printf("[figure] kill to the kitchen hearing again: %.2f s\n",
                std::chrono::duration<double>(back - killed).count());

    // The kitchen bumps Till A's order while Till A is down: Till B keeps it for Till A.
    kitchen.send("order_bump", Json{{"order_id", "a1"}, {"status", "ready"}});
    EXPECT_EQ(kitchen.next()["message_type"], "order_bump");

    // Till A comes back: it stands by (Till B goes on serving) and hears the bump as a station.
    {
        std::lock_guard lock(replacing_a);
        a = std::make_unique<LiveHost>(dir / "a", key_hex);
    }
    start(*a, port_a);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_FALSE(serving(*a));
    EXPECT_TRUE(serving(b));
    // Till A's own host seals its link, as for its page.
    Station till_a(
        [&](const std::string& nonce, const std::string& restaurant) {
            return a->call("answer_station_challenge",
                           Json{{"nonce", nonce}, {"restaurantId", restaurant}})
                .value("ok", Json());
        },
        [&](const std::string& nonce, const std::string& client_nonce,
            const std::string& welcome) -> std::optional<Sealer> {
            auto opened = a->call("open_station_link", Json{{"nonce", nonce},
                                                            {"clientNonce", client_nonce},
                                                            {"welcome", welcome}});
            if (!opened.contains("ok")) return std::nullopt;
            const auto link = opened["ok"]["link"].get<std::string>();
            LiveHost* host = a.get();
            return Sealer{
                [host, link](const std::string& text) {
                    return host->call("seal_station_frames", Json{{"link", link}, {"texts", Json::array({text})}})
                        ["ok"][0]
                        .get<std::string>();
                },
                [host, link](const std::string& frame) -> std::optional<std::string> {
                    auto opened = host->call("open_station_frames",
                                             Json{{"link", link}, {"frames", Json::array({frame})}})["ok"];
                    if (!opened.is_object() || opened.contains("fault") ||
                        opened["texts"].size() != 1)
                        return std::nullopt;
                    return opened["texts"][0].get<std::string>();
                }};
        });
    ASSERT_TRUE(till_a.connect({port_a, port_b}, std::chrono::seconds(10)));
    bool bump_heard = false;
    for (Json m; !(m = till_a.next(std::chrono::seconds(3))).is_null();)
        if (m["message_type"] == "order_bump" && m["data"]["order_id"] == "a1") bump_heard = true;
    EXPECT_TRUE(bump_heard);

    watching = false;
    watcher.join();
    EXPECT_EQ(both.load(), 0);
}
