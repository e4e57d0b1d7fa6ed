#pragma once

// A SQLite VFS over the ordinary one that can lose power: it counts every write, truncate, sync
// and delete, and from the chosen operation on every one of them fails, as if the machine had
// stopped there. cut() then puts each file back as the disk would hold it after the power cut:
// the content of its last sync, or gone if it was never synced; a delete that was not synced to
// the folder is undone. The write-ahead log is such a file; its shared-memory index lives in
// memory and holds nothing after a cut, so cut() leaves it as junk of the same size.

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrn::test {

class PowerCutVfs {
  public:
    // Registers itself as SQLite's default VFS for its lifetime.
    PowerCutVfs();
    ~PowerCutVfs();
    PowerCutVfs(const PowerCutVfs&) = delete;
    PowerCutVfs& operator=(const PowerCutVfs&) = delete;

    // The operation (counted from 1) at which power goes; 0 never.
    void arm(std::uint64_t cut_at);
    std::uint64_t operations() const;
    // What operation `n` (counted from 1) did, such as "log append", "log reset" (the log's
    // header written again from its start), "checkpoint write" (the database file written while
    // it has a log), "log sync", "database sync", "journal write" or "delete".
    std::string kind(std::uint64_t n) const;
    bool power_lost() const;
    // Rewrites the files as they were at their last sync. Call once nothing has them open.
    void cut();

    struct File;  // internal

  private:
    friend struct Hooks;
    // False once power is gone (the operation must fail).
    bool count_operation(const File* file, std::string_view op, std::int64_t offset = -1);
    void synced(const std::string& path);
    void deleted(const std::string& path, bool dir_synced);

    sqlite3_vfs vfs_{};
    sqlite3_vfs* real_ = nullptr;
    mutable std::mutex mutex_;
    std::uint64_t operations_ = 0, cut_at_ = 0;
    bool lost_ = false;
    int open_logs_ = 0;  // database writes with a log open are checkpoints
    std::map<std::string, std::optional<std::string>> durable_;  // path -> synced content
    std::vector<std::string> kinds_;                             // of each operation
};

}  // namespace qrn::test
