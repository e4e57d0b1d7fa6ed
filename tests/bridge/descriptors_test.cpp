// What a program started while the station runs can see of the host: nothing but its own
// standard streams, not the station network's listening port nor a connection nor the database.

#include <arpa/inet.h>
#include <dirent.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "bridge/dispatcher.hpp"
#include "store/schema.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "websocket_server/websocket_state.hpp"

extern char** environ;

using namespace qrn;
using namespace qrn::test;
namespace fs = std::filesystem;

namespace {

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

bool wait_for(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The targets of a program's descriptors above 2, from `ls -l /proc/self/fd` (ls runs as a child
// of the script, so it holds what the script inherited, less the shell's own close-on-exec ones),
// without the one ls opens to read that folder.
std::vector<std::string> descriptors_above_two(const std::string& listing) {
    std::vector<std::string> out;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        auto number_start = line.rfind(' ', arrow - 1) + 1;
        auto target = line.substr(arrow + 4);
        if (std::stoi(line.substr(number_start, arrow - number_start)) > 2 &&
            !target.starts_with("/proc/"))
            out.push_back(target);
    }
    return out;
}

// A station that runs its network with one station connected and its database open.
struct RunningStation : testing::Test {
    TempDir dir;
    Runtime runtime{1, 2};
    StateRegistry states;
    Dispatcher dispatcher{command_table(), states, runtime};
    int client = -1;

    void SetUp() override {
        auto db = store::open_local_store(dir / "data");
        ASSERT_TRUE(db) << db.error();
        states.manage(*db);
        states.manage(std::make_shared<WebSocketState>(runtime.network().get_executor()));
        const auto port = refused_port();
        auto started = dispatcher.call_inline(
            "start_local_websocket_server",
            {{"port", port}, {"deviceName", "Kasa"}, {"deviceType", "pos"}});
        ASSERT_TRUE(started) << started.error();

        const auto before = open_descriptors();
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
        // Our end and the host's accepted end.
        ASSERT_TRUE(wait_for([&] { return open_descriptors() == before + 2; }));
    }
    void TearDown() override {
        if (client >= 0) ::close(client);
    }
};

}  // namespace

TEST_F(RunningStation, ABrowserItOpensGetsOnlyItsOwnStreams) {
    const auto log = dir / "xdg-open.fds";
    write_file(dir / "bin/xdg-open", "#!/bin/sh\nls -l /proc/self/fd > \"" + log.string() +
                                         ".tmp\" && mv \"" + log.string() + ".tmp\" \"" +
                                         log.string() + "\"\n");
    fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
    ScopedEnv path("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
    ScopedEnv no_opera("LOCALAPPDATA", (dir / "none").string());

    auto opened =
        dispatcher.call_inline("open_url_prefer_opera", {{"url", "https://example.invalid/"}});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, "default");
    ASSERT_TRUE(wait_for([&] { return fs::exists(log); }));
    EXPECT_EQ(descriptors_above_two(read_file(log)), std::vector<std::string>{});
}

// Programs started by a library (the web view's helpers) inherit whatever lacks close-on-exec.
TEST_F(RunningStation, DescriptorsItOpensAreCloseOnExec) {
    const auto log = dir / "child.fds";
    std::string script = "ls -l /proc/self/fd > '" + log.string() + "'";
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::vector<std::string> inherited;
    for (const auto& target : descriptors_above_two(read_file(log)))
        if (target.starts_with("socket:") || target.starts_with(dir.path().string()))
            inherited.push_back(target);
    EXPECT_EQ(inherited, std::vector<std::string>{});
}
