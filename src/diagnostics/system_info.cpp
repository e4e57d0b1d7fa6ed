#include "diagnostics/system_info.hpp"

#include <glibtop.h>
#include <glibtop/cpu.h>
#include <glibtop/fsusage.h>
#include <glibtop/mem.h>
#include <glibtop/mountlist.h>
#include <glibtop/sysinfo.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

namespace qrn {

namespace {

// libgtop keeps one process-wide server structure and is not documented as thread-safe; the
// lock is held only around its calls, never across the sampling pause.
std::mutex& gtop_mutex() {
    static std::mutex mutex;
    return mutex;
}

struct CpuTimes {
    std::vector<std::uint64_t> total, idle;
};

CpuTimes cpu_times(std::size_t count) {
    glibtop_cpu cpu{};
    glibtop_get_cpu(&cpu);
    CpuTimes times;
    for (std::size_t i = 0; i < count; ++i) {
        times.total.push_back(cpu.xcpu_total[i]);
        // Time spent waiting for I/O is idle time for the processor.
        times.idle.push_back(cpu.xcpu_idle[i] + cpu.xcpu_iowait[i]);
    }
    return times;
}

// Network file systems are left out: statvfs on a mount whose server is gone hangs, and would hold
// the library's lock, and so every later call, with it. So are user-space file systems other than
// disks (fuseblk), which may be network ones, read-only images (snaps), and automount points, whose
// statvfs would mount whatever is behind them.
bool is_local_disk(std::string_view type) {
    static constexpr std::string_view kRemote[] = {
        "nfs",       "nfs4",   "cifs", "smb3",  "smbfs", "ncpfs", "afs",      "9p",   "ceph",
        "glusterfs", "lustre", "gfs2", "ocfs2", "davfs", "sshfs", "squashfs", "fuse", "autofs"};
    if (type.starts_with("fuse.")) return false;
    return std::ranges::find(kRemote, type) == std::end(kRemote);
}

std::vector<SystemSnapshot::Disk> disks() {
    glibtop_mountlist list{};
    glibtop_mountentry* entries = glibtop_get_mountlist(&list, FALSE);
    std::vector<SystemSnapshot::Disk> out;
    std::set<std::string> seen;  // a device mounted twice (bind mounts) is one disk
    for (std::uint64_t i = 0; entries != nullptr && i < list.number; ++i) {
        if (!is_local_disk(entries[i].type)) continue;
        if (!seen.insert(entries[i].devname).second) continue;
        glibtop_fsusage usage{};
        glibtop_get_fsusage(&usage, entries[i].mountdir);
        if (usage.blocks == 0) continue;
        out.push_back({usage.blocks * usage.block_size, usage.bavail * usage.block_size});
    }
    g_free(entries);
    return out;
}

}  // namespace

SystemSnapshot LibGTopSystemInfo::sample(std::chrono::milliseconds interval) {
    SystemSnapshot snapshot;
    CpuTimes before;
    {
        std::lock_guard lock(gtop_mutex());
        const glibtop_sysinfo* info = glibtop_get_sysinfo();
        std::size_t count = info ? std::min<std::uint64_t>(info->ncpu, GLIBTOP_NCPU) : 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char* brand = info->cpuinfo[i].values
                                    ? static_cast<const char*>(g_hash_table_lookup(
                                          info->cpuinfo[i].values, "model name"))
                                    : nullptr;
            snapshot.cpus.push_back({brand ? brand : "", 0});
        }
        before = cpu_times(count);

        glibtop_mem mem{};
        glibtop_get_mem(&mem);
        snapshot.memory_total = mem.total;
        // libgtop's "user" memory is what programs hold; buffers and page cache can be given back.
        snapshot.memory_available = mem.total - std::min(mem.user, mem.total);
        snapshot.disks = disks();
    }

    std::this_thread::sleep_for(interval);

    std::lock_guard lock(gtop_mutex());
    auto after = cpu_times(snapshot.cpus.size());
    for (std::size_t i = 0; i < snapshot.cpus.size(); ++i) {
        auto total = after.total[i] - before.total[i];
        auto idle = after.idle[i] - before.idle[i];
        if (total > 0 && idle <= total)
            snapshot.cpus[i].usage =
                100.0 * static_cast<double>(total - idle) / static_cast<double>(total);
    }
    return snapshot;
}

}  // namespace qrn
