// Drives the built executable through its headless bridge, as a support script or a
// screenless hub would.

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

#include "common/json.hpp"
#include "common/process.hpp"
#include "support/http_server.hpp"
#include "support/small_mount.hpp"
#include "support/temp_dir.hpp"

using namespace qrn;
namespace fs = std::filesystem;

namespace {

// Each test writes its requests to a file, runs the executable on it to the end through run_host,
// and then checks the exit code, the error output and the replies by id. A HostRun holds
// everything one run left behind, so no process is alive while the checks are made. Runs share
// state only through the folders passed in: the working directory, which holds the request file
// and any station package, and the data home, which holds the store. A later run with the same
// data home therefore starts on the store an earlier one left.
struct HostRun {
    int exit_code = -1;
    std::vector<Json> replies;
    std::string out, err;

    // Gives the first reply with this id, as a reference into replies, so the HostRun must outlive
    // it. A null id finds the answer to a line that could not be parsed.
    const Json& reply(const Json& id) const {
        for (const auto& r : replies)
            if (r.contains("id") && r["id"] == id) return r;
        // Returned by reference when nothing matches, so it must be static to outlive the call.
        static const Json none;
        return none;
    }
};

// A host that cannot be started records a non-fatal failure and leaves exit_code at -1, so the
// caller carries on and its own exit code check fails too.
HostRun run_host(const fs::path& cwd, const std::vector<std::string>& args,
                 const std::string& input, const fs::path& data_home) {
    auto in_file = cwd / "requests.jsonl";
    qrn::test::write_file(in_file, input);
    ProcessOptions options;
    options.extra_env = {{"XDG_DATA_HOME", data_home.string()}, {"QRN_SKIP_REMOTE_SYNC", "1"}};
    // Standard input is a file, so the host meets end of input after the last request and nobody
    // has to close a pipe.
    options.stdin_path = in_file.string();
    options.working_dir = cwd.string();
    auto output = run_process(QRN_EXE_PATH, args, options);
    HostRun run;
    if (!output) {
        ADD_FAILURE() << "host did not start: " << output.error();
        return run;
    }
    run.exit_code = output->exit_code;
    run.out = output->out;
    run.err = output->err;
    std::istringstream lines(run.out);
    std::string line;
    // Only lines that begin with the id key are parsed as replies; other output stays readable in
    // out.
    while (std::getline(lines, line))
        if (line.starts_with("{\"id\"")) run.replies.push_back(Json::parse(line));
    return run;
}

}  // namespace

TEST(HeadlessHost, ServesTheBridgeAndExitsCleanlyAtEndOfInput) {
    qrn::test::TempDir dir;
    auto cwd = dir / "station";
    qrn::test::write_file(cwd / "station_package.json",
                          R"({"id":"bar-1","mode":"pos","channel":"stable","title":"Bar"})");
    // Request 7 reads this file by its path below the updates folder; request 8 tries to climb out
    // of that folder.
    qrn::test::write_file(dir / "data/com.quorvane.pos/updates/v2/app.js", "v2");
    qrn::test::LoopbackHttpServer server([](const qrn::test::HttpRequest& req) {
        if (req.target == "/ok") return qrn::test::HttpResponse{200, "hi"};
        return qrn::test::HttpResponse{404, ""};
    });

    // The broken line sits before requests 11 and 12, so their replies also show that a bad line
    // does not end the session.
    std::string input =
        R"({"id":1,"cmd":"get_app_version"})"
        "\n"
        R"({"id":2,"cmd":"get_device_mode","args":{}})"
        "\n"
        R"({"id":3,"cmd":"get_station_package"})"
        "\n"
        R"({"id":4,"cmd":"get_args"})"
        "\n"
        R"({"id":5,"cmd":"download_file","args":{"url":")" +
        server.base_url() +
        R"(/ok"}})"
        "\n"
        R"({"id":6,"cmd":"download_file","args":{"url":")" +
        server.base_url() +
        R"(/x"}})"
        "\n"
        R"({"id":7,"cmd":"read_hot_update_file","args":{"path":"v2/app.js"}})"
        "\n"
        R"({"id":8,"cmd":"check_hot_update_file_exists","args":{"path":"../../../etc/passwd"}})"
        "\n"
        R"({"id":9,"cmd":"download_file","args":{}})"
        "\n"
        R"({"id":10,"cmd":"get_order"})"
        "\n"
        "{broken\n"
        R"({"id":11,"cmd":"open_url_prefer_opera","args":{"url":"ftp://x"}})"
        "\n"
        R"({"id":12,"cmd":"create_order_local_first","args":{"order":{"id":"o-1","items":[],)"
        R"("total":1,"status":"Pending"}}})"
        "\n";
    auto run = run_host(cwd, {"--headless"}, input, dir / "data");

    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.reply(1)["ok"], "1.2.20");
    EXPECT_EQ(run.reply(2)["ok"], "pos");
    // Comparing the dumped text also checks the key order and the empty productName, which the
    // package file does not have.
    EXPECT_EQ(
        dump_json(run.reply(3)),
        R"({"id":3,"ok":{"id":"bar-1","mode":"pos","channel":"stable","productName":"","title":"Bar"}})");
    EXPECT_EQ(run.reply(4)["ok"], Json::array({QRN_EXE_PATH, "--headless"}));
    // The body comes back as byte values: "hi" is 104, 105.
    EXPECT_EQ(run.reply(5)["ok"], Json::array({104, 105}));
    EXPECT_EQ(run.reply(6)["error"], "HTTP 404 Not Found: Request failed");
    EXPECT_EQ(run.reply(7)["ok"], "v2");
    EXPECT_EQ(run.reply(8)["error"], "Invalid path: outside cache directory");
    EXPECT_EQ(run.reply(9)["error"],
              "invalid args `url` for command `download_file`: command download_file missing "
              "required key url");
    EXPECT_EQ(run.reply(10)["error"], "command get_order not found");
    EXPECT_EQ(run.reply(11)["error"], "Only http(s) URLs allowed");
    EXPECT_EQ(run.reply(12)["ok"]["order_id"], "o-1");
    // The clean exit copied the write-ahead log into the database file and emptied it.
    EXPECT_EQ(fs::file_size(dir / "data/com.quorvane.pos/quorvane.local.sqlite-wal"), 0u);
    // Looking the key up with find makes a missing reply fail the check, because find on a null
    // value gives end().
    EXPECT_NE(run.reply(nullptr).find("error"), run.reply(nullptr).end());
    EXPECT_NE(run.err.find("[station_package] loaded bar-1 mode=pos from "), std::string::npos)
        << run.err;
}

// The package in the working directory says pos, so kitchen can only come from the argument. The
// id here is a string, which must come back unchanged.
TEST(HeadlessHost, ModeArgumentWinsOverThePackage) {
    qrn::test::TempDir dir;
    qrn::test::write_file(dir / "station_package.json", R"({"id":"k","mode":"pos"})");
    auto run = run_host(dir.path(), {"--headless", "--mode=kitchen"},
                        R"({"id":"m","cmd":"get_device_mode"})"
                        "\n",
                        dir / "data");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.reply("m")["ok"], "kitchen");
}

TEST(HeadlessHost, ReadOnlyDataFolderStopsStartUpWithTheFatalMessage) {
    qrn::test::TempDir dir;
    // Declared after dir so that it is destroyed first, before the folder it sits in.
    qrn::test::SmallMount data(dir / "data", 4 << 20);
    if (!data.mounted()) GTEST_SKIP() << data.error();
    const std::string request = R"({"id":"v","cmd":"get_app_version"})"
                                "\n";
    // A store made while the folder was writable, then the folder made read-only; and a
    // read-only folder where the store's own folder cannot even be made.
    auto first = run_host(dir.path(), {"--headless"}, request, dir / "data");
    // The "existing store" case depends on the store this run makes, so the test stops here if it
    // failed.
    ASSERT_EQ(first.exit_code, 0) << first.err;
    struct Case {
        const char* name;
        fs::path data_home;
        const char* expected;
    };
    const Case cases[] = {
        {"existing store", dir / "data",
         "failed to open local sqlite db: attempt to write a readonly database"},
        {"no store folder", dir / "data/elsewhere", "Failed to create app data dir: "},
    };
    // An empty string means the switch worked; otherwise the text appears in the failure.
    ASSERT_EQ(data.set_read_only(true), "");
    for (const auto& c : cases) {
        // The working directory is outside the mount, so the request file can still be written
        // while the data folder is read-only.
        auto run = run_host(dir.path(), {"--headless"}, request, c.data_home);
        EXPECT_EQ(run.exit_code, 1) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << c.name << ": " << run.err;
        // For the second case this adds a check: the folder error must also carry the database
        // prefix.
        EXPECT_NE(run.err.find("failed to open local sqlite db: "), std::string::npos) << c.name;
        // Even a version request gets no answer, since start-up fails before any line is served.
        EXPECT_TRUE(run.replies.empty()) << c.name;
    }
    ASSERT_EQ(data.set_read_only(false), "");
    // The same store must open again once writable, so the refused start did it no lasting harm.
    EXPECT_EQ(run_host(dir.path(), {"--headless"}, request, dir / "data").exit_code, 0);
}

TEST(HeadlessHost, DeeplyNestedLineIsRefusedAndTheNextLineIsServed) {
    qrn::test::TempDir dir;
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto run = run_host(dir.path(), {"--headless"},
                        R"({"id":1,"cmd":"get_app_version","args":{"a":)" + deep +
                            R"(,"b":1}})"
                            "\n"
                            R"({"id":2,"cmd":"get_app_version"})"
                            "\n",
                        dir / "data");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The reply has a null id although the line contains id 1, because the line never parsed. The
    // column follows from the limit: 44 characters come before the first bracket, and the two open
    // objects leave room for 510 arrays, so the 511th bracket, at 44 + 511 = 555, is the first
    // beyond 512 levels.
    EXPECT_EQ(run.reply(nullptr)["error"],
              "invalid request: [json.exception.parse_error.101] parse error at line 1, column "
              "555: syntax error while parsing value - nesting deeper than 512 levels");
    EXPECT_EQ(run.reply(2)["ok"], "1.2.20");
}
