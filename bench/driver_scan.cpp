// The full hardware scan (scan_hardware_devices) against the PowerShell stand-in: PowerShell runs
// per scan and wall time per scan, for machines with 1, 4 and 8 printers, beside the cost of one
// PowerShell run. Each run is a process start; the stand-in starts far faster than PowerShell
// does, so on Windows the per-run cost, not the scan's own work, is what a scan takes.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench_dir.hpp"
#include "common/json.hpp"
#include "driver_manager/scan.hpp"
#include "powershell/powershell.hpp"

namespace {

// pwsh and powershell on PATH answering from `rules`; every run is logged, one line each.
class StandIn {
  public:
    explicit StandIn(const qrn::Json& rules) {
        auto bin = dir_.path() / "bin";
        std::filesystem::create_directories(bin);
        std::filesystem::create_symlink(QRN_PS_STANDIN_PATH, bin / "pwsh");
        std::filesystem::create_symlink(QRN_PS_STANDIN_PATH, bin / "powershell");
        std::ofstream(dir_.path() / "fixture.json") << rules.dump();
        old_path_ = ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
        ::setenv("QRN_PS_STANDIN_FIXTURE", (dir_.path() / "fixture.json").c_str(), 1);
        ::setenv("QRN_PS_STANDIN_LOG", log().c_str(), 1);
    }
    ~StandIn() {
        ::setenv("PATH", old_path_.c_str(), 1);
        ::unsetenv("QRN_PS_STANDIN_FIXTURE");
        ::unsetenv("QRN_PS_STANDIN_LOG");
    }
    std::size_t runs() const {
        std::ifstream in(log());
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }

  private:
    std::filesystem::path log() const { return dir_.path() / "runs.jsonl"; }
    qrn::bench::BenchDir dir_;
    std::string old_path_;
};

qrn::Json rule(const char* pattern, std::string out) {
    return {{"pattern", pattern}, {"stdout", std::move(out)}, {"exit", 0}};
}

// A till: a card reader and a scanner on the USB hubs, `printers` Windows printers that the
// plug-and-play and WMI queries list again (merged away by name), two USB ports.
qrn::Json machine(int printers) {
    qrn::Json list = qrn::Json::array(), pnp = qrn::Json::array();
    for (int i = 0; i < printers; ++i) {
        auto name = "Printer " + std::to_string(i);
        list.push_back({{"Name", name},
                        {"DriverName", "Generic / Text Only"},
                        {"PortName", i == 0 ? "USB001" : "IP_127.0.0." + std::to_string(i)}});
        pnp.push_back({{"FriendlyName", name},
                       {"InstanceId", "USB\\VID_04B8&PID_0E15\\1"},
                       {"Status", "OK"}});
    }
    return qrn::Json::array(
        {rule("Win32_USBHub",
              "USB\\VID_0801&PID_0001\\6&1 MagTek\r\nUSB\\VID_05E0&PID_1200\\6&2 Symbol\r\n"
              "USB\\ROOT_HUB30\\4&1 Root hub\r\n"),
         rule("^Get-Printer \\| Select-Object", list.dump()),
         rule("^Get-PrinterPort",
              R"([{"Name":"USB001","Description":"Virtual printer port for USB"}])"),
         rule("^Get-PnpDevice", pnp.dump()), rule("Win32_Printer", list.dump()),
         rule("Where-Object \\{ \\$_.Name -like '\\*Printer", "Printer")});
}

void BM_FullScan(benchmark::State& state) {
    const int printers = static_cast<int>(state.range(0));
    StandIn ps(machine(printers));
    std::size_t devices = 0;
    for (auto _ : state) {
        auto found = qrn::scan_devices(qrn::DriverCatalog{});
        devices = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["devices"] = static_cast<double>(devices);
    state.counters["ps_runs_per_scan"] =
        static_cast<double>(ps.runs()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FullScan)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OnePowerShellRun(benchmark::State& state) {
    StandIn ps(qrn::Json::array({rule("^Get-Printer", "[]")}));
    for (auto _ : state) benchmark::DoNotOptimize(qrn::run_powershell_hidden("Get-Printer"));
    state.counters["ps_runs"] =
        static_cast<double>(ps.runs()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OnePowerShellRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
