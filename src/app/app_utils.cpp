/*
 * Carries out the commands that concern the host itself: reporting arguments, mode and version,
 * downloading, reading the update cache, opening links and restarting. Both download commands
 * share one fetch and differ in how they write the bytes out. Both cache readers go through
 * resolve_in_cache before they ask anything about the file, so containment is settled first.
 * Failures travel back as Result errors whose text names the step that failed. A restart starts
 * the successor first and then ends this process without returning.
 */
#include "app/app_utils.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/station_package.hpp"
#include "common/descriptors.hpp"
#include "common/http_client.hpp"
#include "common/paths.hpp"
#include "common/process.hpp"
#include "common/process_args.hpp"
#include "common/text.hpp"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace qrn {

namespace fs = std::filesystem;

// The value is cut at the first '=', so "--mode=a=b" gives "a=b". "--mode=" gives an empty string,
// which still counts as found.
std::optional<std::string> mode_argument(const std::vector<std::string>& args) {
    for (const auto& arg : args)
        if (arg.starts_with("--mode=")) return arg.substr(arg.find('=') + 1);
    return std::nullopt;
}

Json get_args() {
    Json out = Json::array();
    for (auto& arg : process_args()) out.push_back(arg);
    return out;
}

// An argument wins over the station package, even with an empty value; the package is loaded only
// when no such argument exists.
std::string get_device_mode() {
    if (auto mode = mode_argument(process_args())) return *mode;
    return load_station_package().mode;
}

std::string get_app_version() { return std::string(kAppVersion); }

namespace {

Result<std::string> download_body(const std::string& url) {
    http::Request request;
    request.url = url;
    request.max_body_bytes = kDownloadLimitBytes;
    auto response = http::perform(request);
    if (!response) return fail("Failed to download file: " + response.error());
    // Tested before the status, so an oversized error answer is reported as too large and not by
    // its HTTP code. The shift turns the limit back into MiB: 64 << 20 bytes print as 64.
    if (response->body_too_large)
        return fail("Failed to download file: the answer is larger than the " +
                    std::to_string(kDownloadLimitBytes >> 20) + " MiB limit");
    if (!response->is_success())
        return fail("HTTP " + http::status_line(response->status) + ": Request failed");
    return std::move(response->body);
}

}  // namespace

Result<Json> download_file(const std::string& url) {
    auto body = QRN_TRY(download_body(url));
    Json bytes = Json::array();
    // The loop variable is unsigned because plain char may be signed: byte 0xFF must become 255,
    // not -1.
    for (unsigned char c : body) bytes.push_back(c);
    return bytes;
}

Result<std::string> download_file_text(const std::string& url) {
    auto body = QRN_TRY(download_body(url));
    std::string text;
    // A byte takes at most three digits and a comma, and the brackets take two more, so the text
    // never outgrows this. Bytes 0x00 and 0xFF give "[0,255]", 7 characters of the 10 reserved.
    text.reserve(body.size() * 4 + 2);
    text.push_back('[');
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (i > 0) text.push_back(',');
        text += std::to_string(static_cast<unsigned char>(body[i]));
    }
    text.push_back(']');
    return text;
}

fs::path update_cache_dir() {
    if (auto data = app_data_dir()) return *data / "updates";
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    return (ec ? fs::path(".") : cwd) / "updates";
}

Result<fs::path> resolve_in_cache(const fs::path& cache, const std::string& path) {
    std::error_code ec;
    auto root = fs::weakly_canonical(cache, ec);
    if (ec) root = cache.lexically_normal();
    // weakly_canonical follows every link that exists, so a link inside the cache that points
    // elsewhere resolves to where it really points.
    auto target = fs::weakly_canonical(cache / path, ec);
    if (ec) target = (cache / path).lexically_normal();

    // Compared component by component, not as text: "/data/updates-old" begins with the text
    // "/data/updates" but differs in its last component. An absolute `path` replaces the cache
    // folder when joined, and so fails here unless it leads back inside. The folder itself passes,
    // since the loop ends with the root's last component.
    auto r = root.begin(), t = target.begin();
    for (; r != root.end(); ++r, ++t) {
        if (r->empty()) continue;  // trailing separator of the root
        if (t == target.end() || *r != *t) return fail("Invalid path: outside cache directory");
    }
    return target;
}

// False covers a missing file, a folder and a failed query alike; only a path outside the cache is
// an error.
Result<Json> check_hot_update_file_exists(const fs::path& cache, const std::string& path) {
    auto target = QRN_TRY(resolve_in_cache(cache, path));
    std::error_code ec;
    return fs::is_regular_file(target, ec);
}

Result<Json> read_hot_update_file(const fs::path& cache, const std::string& path) {
    // Containment first, so the answer never tells whether a file outside the cache exists.
    auto target = QRN_TRY(resolve_in_cache(cache, path));
    std::error_code ec;
    // One query answers both questions below, so they judge the same state of the disk. A status
    // that cannot be determined counts as not found.
    auto status = fs::status(target, ec);
    if (!fs::exists(status)) return fail("File not found in cache: " + path);
    if (!fs::is_regular_file(status)) return fail("Path is not a file: " + path);

    auto text = read_whole_file(target);
    if (!text) return fail("Failed to read file: " + text.error());
    // The content is returned as a JSON string, and JSON text is UTF-8, so other bytes are refused
    // instead of being altered.
    if (!is_valid_utf8(*text))
        return fail("Failed to read file: stream did not contain valid UTF-8");
    return *text;
}

std::vector<std::string> opera_candidates(const std::string& local_app_data) {
    return {local_app_data + "\\Programs\\Opera\\opera.exe",
            local_app_data + "\\Programs\\Opera GX\\opera.exe",
            "C:\\Program Files\\Opera\\opera.exe", "C:\\Program Files (x86)\\Opera\\opera.exe",
            local_app_data + "\\Programs\\Opera\\launcher.exe"};
}

Result<Json> open_url_prefer_opera(const std::string& url) {
    // Keeps other schemes, such as file:, away from the programs started below. The prefix must be
    // in lower case.
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return fail("Only http(s) URLs allowed");

    const char* local = std::getenv("LOCALAPPDATA");
    ProcessOptions hidden;
    hidden.hide_window = true;
    for (const auto& candidate : opera_candidates(local ? local : "")) {
        std::error_code ec;
        if (!fs::exists(candidate, ec)) continue;
        // A bare file name would be looked up on PATH; the candidate is a path of its own.
        auto program = candidate.find('/') == std::string::npos ? "./" + candidate : candidate;
        // The first candidate that exists decides: if it fails to start, the error is returned,
        // and neither the later candidates nor the default browser are tried.
        if (auto started = start_detached(program, {url}, hidden); !started)
            return fail("Failed to start Opera: " + started.error());
        return "opera";
    }

#ifdef _WIN32
    // The shell's open action; rundll32 receives the URL as one argument, no interpreter parses it.
    auto opened = start_detached("rundll32", {"url.dll,FileProtocolHandler", url}, hidden);
#else
    auto opened = start_detached("xdg-open", {url}, hidden);
#endif
    if (!opened) return fail("Failed to open default browser: " + opened.error());
    return "default";
}

Result<void> relaunch_after_delay(const fs::path& exe) {
#ifdef _WIN32
    // The path stands inside a single-quoted PowerShell string, which a quote mark in the path
    // would otherwise end early; hence ps_quote.
    std::string script =
        "Start-Sleep -Milliseconds 500; Start-Process -FilePath '" + ps_quote(exe.string()) + "'";
    ProcessOptions hidden;
    hidden.hide_window = true;
    auto started = start_detached("powershell", {"-Command", script}, hidden);
    if (!started) return fail("Failed to spawn PowerShell: " + started.error());
    return {};
#else
    // The relaunch runs in a forked child: half a second of sleep, then the executable itself,
    // without arguments and without any shell. Only async-signal-safe calls after fork().
    std::string path = exe.string();
    // Built before fork(), because allocating memory in the child is not async-signal-safe. The
    // array points into `path`, which the child has as its own copy.
    char* const argv[] = {path.data(), nullptr};
    pid_t pid = ::fork();
    if (pid < 0) return fail("Failed to spawn relaunch: " + std::string(std::strerror(errno)));
    // The new session detaches the child from this process's terminal. execv returns only on
    // failure; _exit then ends the child without running exit handlers or flushing stdio buffers
    // copied from the parent. The parent has already reported success by then and does not learn
    // of it.
    if (pid == 0) {
        ::setsid();
        ::close_range(3, ~0U, 0);  // sockets and files of the old instance stay with it
        struct timespec half = {0, 500'000'000};
        ::nanosleep(&half, nullptr);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    // Not waited for: it becomes the new instance, re-parented when this process ends.
    return {};
#endif
}

// Returns only on failure: when the path is unknown or the relaunch cannot be started, the error
// comes back and this instance keeps running.
Result<Json> restart_app() {
    std::error_code ec;
    auto exe = current_exe_path(ec);
    if (!exe) return fail("Failed to get executable path: " + ec.message());
    QRN_TRY(relaunch_after_delay(*exe));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // _Exit runs no exit handlers or static destructors and need not flush streams, so buffered
    // output is written out by hand first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace qrn
