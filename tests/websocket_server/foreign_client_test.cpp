/*
 * Checks that the server can talk to a WebSocket client built on another library, the Python
 * websockets module. The test runs a script as a child process and follows it through the lines it
 * prints, while a native TestClient listens beside it. One order goes from the server to both
 * clients, then the script's own envelope has to come back to both.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "websocket_server/broadcast.hpp"
#include "ws_test_support.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// The Debian interpreter carries python3-websockets; a user-level python3 may not.
std::string python_with_websockets() {
    // Each candidate is tried by actually importing the module, and the first that exits with 0
    // wins. An empty result means none works, and the test is skipped.
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        std::string probe = std::string(python) + " -c 'import websockets' 2>/dev/null";
        if (std::system(probe.c_str()) == 0) return python;
    }
    return {};
}

// Blocks until the script prints a line or closes its output. End of output gives an empty string,
// which fails the caller's comparison.
std::string read_line(std::FILE* pipe) {
    char line[65536];
    if (std::fgets(line, sizeof line, pipe) == nullptr) return {};
    std::string out(line);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

// A client nobody here wrote: it receives a broadcast, and its own envelope goes to every client,
// itself included.
TEST(ForeignClient, PythonWebsocketsStationTalksToTheServer) {
    const auto python = python_with_websockets();
    if (python.empty()) GTEST_SKIP() << "python3 with the websockets module is not installed";

    StdoutCapture out;
    RunningServer server;
    TestClient native(server.port);
    ASSERT_TRUE(server.wait_receivers(1));

    const std::string script =
        std::string(QRN_SOURCE_DIR) + "/tests/websocket_server/foreign_client.py";
    const std::string command = python + " " + script + " " + std::to_string(server.port);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(read_line(pipe), "connected");
    // The script reporting "connected" speaks only for its own side. The order may be sent once
    // the server counts both receivers.
    ASSERT_TRUE(server.wait_receivers(2));

    ASSERT_TRUE(broadcast_order(server.state, Json{{"id", "o1"}, {"status", "pending"}}, "pos"));
    auto got = read_line(pipe);
    ASSERT_TRUE(got.starts_with("got ")) << got;
    EXPECT_EQ(Json::parse(got.substr(4))["data"], (Json{{"id", "o1"}, {"status", "pending"}}));

    // Compared as raw text, so the server must pass the envelope on unchanged, with its key order,
    // null data and the sender's own timestamp.
    const std::string expected =
        R"({"message_type":"table_call","data":null,"source":"python-station","timestamp":"2024-05-01T10:00:00+00:00"})";
    EXPECT_EQ(read_line(pipe), "echo " + expected);
    // Waits for the script to end, so a failure after its last printed line still shows up as a
    // nonzero status.
    EXPECT_EQ(::pclose(pipe), 0);

    EXPECT_NE(native.read_text().find(R"("id":"o1")"), std::string::npos);
    EXPECT_EQ(native.read_text(), expected);
}
