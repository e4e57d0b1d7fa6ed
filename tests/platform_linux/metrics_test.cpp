// The Linux road's health figures: the headless host run in a network namespace of the test's own
// (a veth pair with an address and a default route, its own /sys, and a resolver that never
// answers), and ping's arguments and deadline with a `ping` stand-in.

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "common/json.hpp"
#include "common/process.hpp"
#include "platform/linux/machine.hpp"
#include "platform/linux/machine_probe.hpp"
#include "support/temp_dir.hpp"

using namespace qrn;
using namespace qrn::test;
using namespace qrn::platform::linux_road;

namespace {

// The station's network: v0 (10.77.0.2/24, default route through 10.77.0.1, where nothing
// answers) and its peer v1, loopback up; the resolver asks 10.77.0.1 and waits up to 30 s.
constexpr const char* kNamespace = R"(set -e
mount -t sysfs none /sys
mount --bind "$QRN_RESOLV_CONF" /etc/resolv.conf
ip link set lo up
ip link add v0 type veth peer name v1
ip addr add 10.77.0.2/24 dev v0
ip link set v0 up
ip link set v1 up
ip route add default via 10.77.0.1 dev v0
exec "$0" --headless
)";

}  // namespace

TEST(LinuxMetrics, EveryFieldLinuxFillsInANetworkNamespaceOfItsOwn) {
    auto can = run_process("unshare", {"-n", "-m", "true"});
    if (!can || can->exit_code != 0) GTEST_SKIP() << "cannot make a network namespace here";

    TempDir dir;
    write_file(dir.path() / "resolv.conf", "nameserver 10.77.0.1\noptions timeout:30 attempts:1\n");
    write_file(dir.path() / "requests.jsonl",
               R"({"id": 1, "cmd": "get_system_metrics"}
{"id": 2, "cmd": "local_agent_run", "args": {"action": "get_network_status"}}
)");
    ProcessOptions options;
    options.stdin_path = (dir.path() / "requests.jsonl").string();
    options.deadline = std::chrono::seconds(60);
    // Not under umockdev: the host reads the namespace's own /sys.
    const auto began = std::chrono::steady_clock::now();
    auto run = run_process(
        "env",
        {"-u", "LD_PRELOAD", "-u", "UMOCKDEV_DIR", "QRN_PLATFORM=linux",
         "QRN_PING_TARGET=127.0.0.1", "QRN_DNS_CHECK_HOST=till.test",
         "QRN_RESOLV_CONF=" + (dir.path() / "resolv.conf").string(),
         "XDG_DATA_HOME=" + (dir.path() / "data").string(),
         "CUPS_SERVER=" + (dir.path() / "no-cups.sock").string(), "QRN_SKIP_REMOTE_SYNC=1",
         "unshare", "-n", "-m", "sh", "-c", kNamespace, QRN_EXE_PATH},
        options);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->err;
    std::map<int, Json> replies;
    for (std::string_view rest = run->out; !rest.empty();) {
        auto line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        if (auto reply = parse_json(line);
            reply && reply->contains("id") && (*reply)["id"].is_number())
            replies[(*reply)["id"].get<int>()] = *reply;
    }
    ASSERT_TRUE(replies[1].contains("ok")) << run->out << run->err;
    const Json& m = replies[1]["ok"];
    EXPECT_EQ(m["network"]["ip"], "10.77.0.2");
    EXPECT_EQ(m["network"]["speed"], 10000.0);
    EXPECT_TRUE(m["network"]["ping"].is_number()) << m["network"];
    const auto release = read_os_release();
    EXPECT_EQ(m["os"]["name"], release.name.empty() ? "Unknown" : release.name);
    EXPECT_EQ(m["os"]["build"], kernel_release());
    EXPECT_EQ(m["os"]["updates_available"], false);
    EXPECT_GT(m["disk"]["total"].get<double>(), 0.0);
    EXPECT_EQ(m["drivers"]["printer"], Json::array());
    EXPECT_EQ(
        m["drivers"]["network"],
        (Json::array(
            {{{"name", "veth"}, {"version", "1.0"}, {"status", "up"}, {"device_name", "v0"}},
             {{"name", "veth"}, {"version", "1.0"}, {"status", "up"}, {"device_name", "v1"}}})));

    // The route's interface; the name does not resolve before the agent's time limit, though the
    // resolver would have waited 30 s for its server.
    ASSERT_TRUE(replies[2].contains("ok")) << run->out;
    EXPECT_EQ(replies[2]["ok"]["data"]["network"],
              (Json{{"hasDefaultRoute", true},
                    {"interfaceAlias", "v0"},
                    {"dnsResolves", false},
                    {"note", "No public IP or PII included"}}));
    EXPECT_LT(took, std::chrono::seconds(25));
}

// Linux's ping takes "-c 1 -W 2"; its reply line gives the figure, and one that never ends is
// killed at the deadline.
TEST(LinuxMetrics, PingIsLinuxsOwnAndBounded) {
    struct Case {
        std::string script;
        std::optional<double> ping;
    };
    const Case cases[] = {
        {"echo '64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms'", 0.045},
        {"exec sleep 30", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir.path() / "ping", "#!/bin/sh\necho \"$*\" > '" +
                                            (dir.path() / "args").string() + "'\n" + c.script +
                                            "\n");
        std::filesystem::permissions(dir.path() / "ping", std::filesystem::perms::owner_all);
        ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
        MachineProbe probe(nullptr, std::chrono::milliseconds(300));
        EXPECT_EQ(probe.network("127.0.0.1").ping, c.ping) << c.script;
        EXPECT_EQ(read_file(dir.path() / "args"), "-c 1 -W 2 127.0.0.1\n");
    }
}
