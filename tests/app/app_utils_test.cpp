/*
 * Exercises the app helpers against real surroundings: a loopback HTTP server, temporary folders
 * with symlinks, and changed environment variables. The launch tests put a small shell script
 * where the program would be, let the helper start it, then poll the script's log for its closing
 * line. Each such test therefore sets up the script and its environment before calling the helper.
 * Error texts are compared word for word where they are fixed, and by prefix where the reason
 * varies.
 */
#include "app/app_utils.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

using namespace qrn;
using qrn::test::ScopedEnv;
using qrn::test::TempDir;
using qrn::test::write_file;
namespace fs = std::filesystem;

TEST(DownloadFile, BodyBytesErrorsAndRedirects) {
    qrn::test::LoopbackHttpServer server([](const qrn::test::HttpRequest& req) {
        // The explicit length 4 keeps the leading NUL byte, which would otherwise end the string
        // at once. 0xFF is never valid in UTF-8, so the body also shows that bytes are not treated
        // as text.
        if (req.target == "/file")
            return qrn::test::HttpResponse{200, std::string("\x00\xFFok", 4)};
        if (req.target == "/moved")
            return qrn::test::HttpResponse{302, "", "text/plain", {{"Location", "/file"}}};
        if (req.target == "/teapot") return qrn::test::HttpResponse{503, "busy"};
        // One byte over the limit, the smallest body that must be refused.
        if (req.target == "/huge")
            return qrn::test::HttpResponse{200, std::string(kDownloadLimitBytes + 1, 'x')};
        return qrn::test::HttpResponse{404, "nothing"};
    });
    // The body arrives as a list of byte values: 'o' is 111 and 'k' is 107.
    EXPECT_EQ(dump_json(*download_file(server.base_url() + "/file")), "[0,255,111,107]");
    EXPECT_EQ(dump_json(*download_file(server.base_url() + "/moved")), "[0,255,111,107]");
    // The page's road writes the same list straight as text.
    EXPECT_EQ(*download_file_text(server.base_url() + "/file"), "[0,255,111,107]");
    EXPECT_EQ(download_file_text(server.base_url() + "/huge").error(),
              "Failed to download file: the answer is larger than the 64 MiB limit");
    // The error is built from the status; the bodies "nothing" and "busy" do not appear in it.
    EXPECT_EQ(download_file(server.base_url() + "/missing").error(),
              "HTTP 404 Not Found: Request failed");
    EXPECT_EQ(download_file(server.base_url() + "/teapot").error(),
              "HTTP 503 Service Unavailable: Request failed");

    // No HTTP answer exists here, so the error carries the general prefix in place of a status.
    auto refused =
        download_file("http://127.0.0.1:" + std::to_string(qrn::test::refused_port()) + "/x");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("Failed to download file: ")) << refused.error();
    EXPECT_TRUE(download_file("not a url").error().starts_with("Failed to download file: "));
}

TEST(UpdateCache, FolderFollowsTheDataHome) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path().string());
    EXPECT_EQ(update_cache_dir(), dir.path() / "com.quorvane.pos" / "updates");
}

TEST(UpdateCache, NothingOutsideTheFolderIsReachedOrRevealed) {
    TempDir dir;
    auto cache = dir / "updates";
    write_file(cache / "app.js", "console.log('v2')");
    write_file(cache / "nested/index.html", "<p>ü</p>");
    fs::create_directories(cache / "folder");
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue it, so reading this file as
    // text must fail.
    write_file(cache / "bad.bin", "\xC3\x28");
    write_file(dir / "secret.txt", "outside");
    // The links lead to a file outside, to the cache's parent folder and to a file inside. The
    // link's target decides, not where the link lies: link-in is readable, the other two are not.
    fs::create_symlink(dir / "secret.txt", cache / "link-out");
    fs::create_symlink(dir.path(), cache / "dir-out");
    fs::create_symlink(cache / "app.js", cache / "link-in");

    EXPECT_EQ(*read_hot_update_file(cache, "app.js"), "console.log('v2')");
    // Dot segments are fine as long as the resolved path stays in the cache; an absolute path into
    // it is accepted too.
    EXPECT_EQ(*read_hot_update_file(cache, "nested/../nested/./index.html"), "<p>ü</p>");
    EXPECT_EQ(*read_hot_update_file(cache, "link-in"), "console.log('v2')");
    EXPECT_EQ(*read_hot_update_file(cache, (cache / "app.js").string()), "console.log('v2')");
    EXPECT_EQ(read_hot_update_file(cache, "folder").error(), "Path is not a file: folder");
    EXPECT_EQ(read_hot_update_file(cache, "gone.js").error(), "File not found in cache: gone.js");
    EXPECT_TRUE(
        read_hot_update_file(cache, "bad.bin").error().starts_with("Failed to read file: "));

    // Existing and missing files outside get this same error, so the answer does not tell which of
    // them exist.
    const std::string outside = "Invalid path: outside cache directory";
    for (const std::string& escape :
         std::vector<std::string>{"../secret.txt", "../missing.txt", "nested/../../secret.txt",
                                  (dir / "secret.txt").string(), "/etc/passwd", "link-out",
                                  "dir-out/secret.txt", "dir-out/missing"}) {
        EXPECT_EQ(read_hot_update_file(cache, escape).error(), outside) << escape;
        EXPECT_EQ(check_hot_update_file_exists(cache, escape).error(), outside) << escape;
    }
    // A sibling whose name merely starts with the cache's name is outside too.
    write_file(dir / "updates-old/x", "x");
    EXPECT_EQ(check_hot_update_file_exists(cache, "../updates-old/x").error(), outside);

    EXPECT_EQ(*check_hot_update_file_exists(cache, "app.js"), true);
    // A folder is inside the cache but is not a file, so the answer is false and not an error.
    EXPECT_EQ(*check_hot_update_file_exists(cache, "folder"), false);
    EXPECT_EQ(*check_hot_update_file_exists(cache, "nope.js"), false);
}

namespace {
// A program that appends its arguments, one per line, to `log`.
void write_recorder(const fs::path& program, const fs::path& log) {
    // Quoting "$@" keeps each argument whole, and printf with %s writes it without reading escapes
    // in it. The final "end" line tells wait_for_file that the script is through. The log path
    // stands in single quotes, so it must not contain one.
    write_file(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                            "'; done\necho end >> '" + log.string() + "'\n");
    // Gives the owner the execute bit, without which the script could not be started.
    fs::permissions(program, fs::perms::owner_all);
}

std::string wait_for_file(const fs::path& path) {
    // The program runs on its own after the helper returns, so its log may not exist yet. Both
    // loops try 500 times at 10 ms, about 5 seconds each.
    for (int i = 0; i < 500 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 500; ++i) {
        auto text = qrn::test::read_file(path);
        // Text without the closing line may be half written, so it is read again.
        if (text.ends_with("end\n")) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On a timeout whatever was logged is returned, and the caller's comparison fails showing it.
    return qrn::test::read_file(path);
}
}  // namespace

TEST(OpenUrl, OnlyHttpSchemes) {
    // The scheme is matched in lower case only: HTTPS in capitals is refused like the foreign
    // schemes and the empty string.
    for (const char* url :
         {"HTTPS://example.test", "mailto:a@b.test", "file:///etc/passwd", "javascript:1", ""})
        EXPECT_EQ(open_url_prefer_opera(url).error(), "Only http(s) URLs allowed") << url;
}

TEST(OpenUrl, DefaultHandlerGetsTheUrlAsOneArgument) {
    TempDir dir;
    // Points at a folder that does not exist, so no Opera is found under it and the default
    // handler gets its turn.
    ScopedEnv local("LOCALAPPDATA", (dir / "nothing-here").string());
    write_recorder(dir / "bin/xdg-open", dir / "opened.txt");
    // The script's folder comes first, so it is found before an installed xdg-open.
    ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    // A shell would split this URL at the blank, cut it at & and run the touch. One unchanged line
    // in the log and no "pwned" file show that it went through as a single argument.
    const std::string url = "https://shop.test/a b?x=1&y=$(touch pwned);'\"";
    EXPECT_EQ(*open_url_prefer_opera(url), "default");
    EXPECT_EQ(wait_for_file(dir / "opened.txt"), url + "\nend\n");
    EXPECT_FALSE(fs::exists("pwned"));

    // With no xdg-open on the PATH the launch itself fails, and that must come back as an error.
    ScopedEnv no_opener("PATH", (dir / "empty").string());
    EXPECT_TRUE(open_url_prefer_opera(url).error().starts_with("Failed to open default browser: "));
}

TEST(OpenUrl, OperaCandidateWins) {
    TempDir dir;
    auto local = (dir / "local").string();
    auto candidates = opera_candidates(local);
    // An assertion that stops the test, because the lines below index into the list.
    ASSERT_EQ(candidates.size(), 5u);
    // On Linux a backslash is an ordinary character, so this whole candidate is a single file name
    // beside "local", and the script can be written under it.
    EXPECT_EQ(candidates[1], local + "\\Programs\\Opera GX\\opera.exe");
    EXPECT_EQ(candidates[2], "C:\\Program Files\\Opera\\opera.exe");
    // The GX candidate exists (as a file of that name here): it is started with the URL.
    write_recorder(candidates[1], dir / "opera.txt");
    // Must equal the value given to opera_candidates above, or the helper would look for a
    // different path than the script's.
    ScopedEnv env("LOCALAPPDATA", local);
    EXPECT_EQ(*open_url_prefer_opera("http://menu.test/"), "opera");
    EXPECT_EQ(wait_for_file(dir / "opera.txt"), "http://menu.test/\nend\n");
}

TEST(Restart, RelaunchesTheExecutableWithoutArguments) {
    TempDir dir;
    write_recorder(dir / "station", dir / "relaunched.txt");
    ASSERT_TRUE(relaunch_after_delay(dir / "station").has_value());
    // "end" alone means the loop over the arguments had nothing to write.
    EXPECT_EQ(wait_for_file(dir / "relaunched.txt"), "end\n");
}
