// Diagnostics figures, printed as plain lines (no Google Benchmark loop: the alarm is measured
// over a minute of wall time).
//
// 1. get_system_metrics on both roads side by side: the Windows road with the PowerShell
//    stand-in (build/tests/support/qrn-ps-standin) as `pwsh` and a `ping` stand-in, the Linux road
//    on this machine pinging loopback: wall time per call (median), the processes each call
//    starts, and the figures each road gives.
// 2. The kitchen alarm with its real 1.2 s pause and a `pwsh` stand-in that sounds for as long
//    as the real cycle (1540 ms): cycles started over one minute, the period between them, and,
//    for stops at different points of a cycle, how long after the stop the sound ends and the
//    loop ends, and whether any cycle began after a stop.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_dir.hpp"
#include "diagnostics/sounds.hpp"
#include "diagnostics/system_metrics.hpp"
#include "platform/linux/machine_probe.hpp"
#include "platform/linux/udev_devices.hpp"
#include "platform/windows/system_probe.hpp"
#include "platform/windows/tones.hpp"

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

double now_s() { return duration<double>(system_clock::now().time_since_epoch()).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void write_script(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
}

std::size_t count_lines(const fs::path& path) {
    std::ifstream in(path);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// Wall time of one get_system_metrics call.
double timed_call(qrn::platform::SystemProbe& probe, qrn::Json& last) {
    auto t0 = steady_clock::now();
    auto m = qrn::get_system_metrics(probe);
    double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
    if (m)
        last = std::move(*m);
    else
        std::printf("call failed: %s\n", m.error().c_str());
    return ms;
}

void print_figures(const char* road, const qrn::Json& m) {
    std::printf("  %s: disk %s\n    network %s\n    os %s\n    drivers %s\n", road,
                m["disk"].dump().c_str(), m["network"].dump().c_str(), m["os"].dump().c_str(),
                m["drivers"].dump().c_str());
}

// Both roads in one run, calls interleaved: the Windows road against the stand-ins, the Linux
// road on this machine (its ping is the real one, to loopback, through a wrapper that counts it).
void metrics(const fs::path& dir, const fs::path& standin) {
    auto win_bin = dir / "windows-bin";
    auto linux_bin = dir / "linux-bin";
    fs::create_directories(win_bin);
    fs::create_directories(linux_bin);
    fs::create_symlink(standin, win_bin / "pwsh");
    fs::create_symlink(standin, win_bin / "powershell");
    write_script(win_bin / "ping",
                 "#!/bin/sh\necho ping >> '" + (dir / "windows-ping.log").string() +
                     "'\necho 'Reply from 127.0.0.1: bytes=32 time=1ms TTL=64'\n");
    write_script(linux_bin / "ping", "#!/bin/sh\necho ping >> '" +
                                         (dir / "linux-ping.log").string() +
                                         "'\nexec /usr/bin/ping \"$@\"\n");
    std::ofstream(dir / "fixture.json")
        << R"([{"pattern": "Win32_LogicalDisk", "stdout": "{\"Total\": 237.8, \"Used\": 120.5, \"Free\": 117.3, \"Usage\": 50.6}"},
               {"pattern": "Get-NetIPAddress", "stdout": "192.0.2.15"},
               {"pattern": "Win32_OperatingSystem", "stdout": "{\"Name\": \"Microsoft Windows 11 Pro\", \"Version\": \"10.0.22631\", \"Build\": 22631, \"UpdatesAvailable\": true}"},
               {"pattern": "Get-NetAdapter", "stdout": "[{\"Name\": \"Ethernet\", \"DriverVersion\": \"12.19.2.45\", \"Status\": \"Up\"}, {\"Name\": \"Wi-Fi\", \"DriverVersion\": \"22.250.1.2\", \"Status\": \"Disconnected\"}]"}])";
    ::setenv("QRN_PING_TARGET", "127.0.0.1", 1);
    ::setenv("QRN_PS_STANDIN_FIXTURE", (dir / "fixture.json").c_str(), 1);
    ::setenv("QRN_PS_STANDIN_LOG", (dir / "ps.log").c_str(), 1);
    const std::string win_path = win_bin.string() + ":/usr/bin:/bin";
    const std::string linux_path = linux_bin.string() + ":/usr/bin:/bin";

    qrn::platform::windows::PowerShellSystemProbe windows;
    qrn::platform::linux_road::MachineProbe linux_road(
        std::make_shared<qrn::platform::linux_road::UdevDevices>());
    constexpr int kCalls = 9;
    std::vector<double> win_ms, linux_ms;
    qrn::Json win_last, linux_last;
    for (int i = 0; i < kCalls; ++i) {
        ::setenv("PATH", win_path.c_str(), 1);
        win_ms.push_back(timed_call(windows, win_last));
        ::setenv("PATH", linux_path.c_str(), 1);
        linux_ms.push_back(timed_call(linux_road, linux_last));
    }
    const double ps = static_cast<double>(count_lines(dir / "ps.log")) / kCalls;
    const double win_ping = static_cast<double>(count_lines(dir / "windows-ping.log")) / kCalls;
    const double linux_ping = static_cast<double>(count_lines(dir / "linux-ping.log")) / kCalls;
    std::printf(
        "get_system_metrics, %d calls per road interleaved (500 ms of each is the processor "
        "sampling pause):\n"
        "  windows road (stand-ins): median %.1f ms (min %.1f, max %.1f), processes per call "
        "%.1f PowerShell + %.1f ping = %.1f\n"
        "  linux road (this machine): median %.1f ms (min %.1f, max %.1f), processes per call "
        "%.1f ping\n"
        "  beyond the pause: windows %.1f ms, linux %.1f ms, ratio %.1fx\n",
        kCalls, median(win_ms), *std::ranges::min_element(win_ms),
        *std::ranges::max_element(win_ms), ps, win_ping, ps + win_ping, median(linux_ms),
        *std::ranges::min_element(linux_ms), *std::ranges::max_element(linux_ms), linux_ping,
        median(win_ms) - 500, median(linux_ms) - 500,
        (median(win_ms) - 500) / std::max(0.1, median(linux_ms) - 500));
    print_figures("windows", win_last);
    print_figures("linux", linux_last);
}

struct Sound {
    double start, end;
};

std::vector<Sound> sounds(const fs::path& log) {
    std::vector<Sound> out;
    std::ifstream in(log);
    std::string kind;
    double t = 0;
    while (in >> kind >> t) {
        if (kind == "start")
            out.push_back({t, 0});
        else if (!out.empty())
            out.back().end = t;
    }
    return out;
}

void alarm(const fs::path& dir) {
    auto bin = dir / "alarm-bin";
    fs::create_directories(bin);
    auto log = dir / "alarm.log";
    // Sounds as long as the real cycle: 400 + 120 + 400 + 120 + 500 ms.
    write_script(bin / "pwsh", "#!/bin/sh\necho start $(date +%s.%N) >> '" + log.string() +
                                   "'\nsleep 1.54\necho end $(date +%s.%N) >> '" + log.string() +
                                   "'\n");
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);

    qrn::Runtime runtime;
    auto state = std::make_shared<qrn::KitchenAlarmState>();
    auto tones = std::make_shared<qrn::platform::windows::ConsoleBeep>();
    auto wait_loop_end = [&] {
        while (state->running_loops() != 0) std::this_thread::sleep_for(1ms);
    };

    (void)qrn::start_kitchen_alarm(state, tones, runtime);
    double began = now_s();
    std::this_thread::sleep_for(60s);
    (void)qrn::stop_kitchen_alarm(*state);
    wait_loop_end();
    auto minute = sounds(log);
    std::vector<double> periods;
    std::size_t in_minute = 0;
    for (std::size_t i = 0; i < minute.size(); ++i) {
        if (minute[i].start < began + 60) ++in_minute;
        if (i > 0) periods.push_back(minute[i].start - minute[i - 1].start);
    }
    std::printf(
        "kitchen alarm over 60 s: %zu cycles started (sounds per minute), period median "
        "%.3f s, first cycle %.0f ms after start\n",
        in_minute, median(periods), (minute.front().start - began) * 1000);

    // Stops at spread-out points of the cycle and the pause.
    std::mt19937 random(12);
    std::uniform_real_distribution<double> offset(0.0, 2.8);
    std::vector<double> silent_after, loop_after;
    int late_cycles = 0;
    for (int i = 0; i < 6; ++i) {
        fs::remove(log);
        (void)qrn::start_kitchen_alarm(state, tones, runtime);
        std::this_thread::sleep_for(duration<double>(offset(random)));
        double stopped = now_s();
        (void)qrn::stop_kitchen_alarm(*state);
        wait_loop_end();
        double ended = now_s();
        auto run = sounds(log);
        double last_end = stopped;
        for (const auto& s : run) {
            if (s.start > stopped) ++late_cycles;
            last_end = std::max(last_end, s.end);
        }
        silent_after.push_back((last_end - stopped) * 1000);
        loop_after.push_back((ended - stopped) * 1000);
    }
    std::printf(
        "stop (6 stops): sound ends a median %.0f ms (max %.0f ms) after the stop; the "
        "loop ends a median %.0f ms (max %.0f ms) after; cycles begun after a stop: %d\n",
        median(silent_after), *std::max_element(silent_after.begin(), silent_after.end()),
        median(loop_after), *std::max_element(loop_after.begin(), loop_after.end()), late_cycles);
}

}  // namespace

int main(int argc, char** argv) {
    auto standin = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests" /
                   "support" / "qrn-ps-standin";
    if (argc > 1) standin = argv[1];
    if (!fs::exists(standin)) {
        std::fprintf(stderr,
                     "PowerShell stand-in not found at %s (build qrn-ps-standin, or pass "
                     "its path)\n",
                     standin.c_str());
        return 1;
    }
    qrn::bench::BenchDir dir;
    metrics(dir.path(), standin);
    alarm(dir.path());
    return 0;
}
