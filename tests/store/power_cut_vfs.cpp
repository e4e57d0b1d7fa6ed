/*
 * Wraps SQLite's "unix" VFS and counts the writes, truncates, syncs and deletes that pass through.
 * From the armed operation on it refuses them all, and cut() then puts the files back to what a
 * power loss would have left. For that, durable_ maps each path to its content at the last
 * successful sync, or to nothing: open() adds the entry, synced() and deleted() update it, and
 * cut() acts on it. The hooks and the public calls share this state under mutex_. A run constructs
 * the VFS, arms it, opens, uses and closes the store, and only then calls cut().
 */
#include "store/power_cut_vfs.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace qrn::test {

// SQLite allocates szOsFile raw bytes and knows them only as a sqlite3_file, so base has to stay
// the first member for the casts in Hooks to hold.
struct PowerCutVfs::File {
    sqlite3_file base;
    PowerCutVfs* owner;
    std::string path;
    int type;            // SQLITE_OPEN_MAIN_DB, SQLITE_OPEN_WAL, ...
    sqlite3_file* real;  // allocated after this struct
};

namespace {

// A file that can't be opened reads as an empty string, with no error.
std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// SQLite calls plain C function pointers, so these are static and find their object through the
// file handle or through pAppData.
struct Hooks {
    using File = PowerCutVfs::File;
    static File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
    static sqlite3_file* real(sqlite3_file* f) { return of(f)->real; }

    static int close(sqlite3_file* f) {
        // The real file has no methods when its open failed; there is then nothing to close, but
        // the clean-up below is still due.
        int rc = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
        if (of(f)->type == SQLITE_OPEN_WAL) {
            std::lock_guard lock(of(f)->owner->mutex_);
            --of(f)->owner->open_logs_;
        }
        // SQLite frees the memory without running destructors, so the string built in open() must
        // be destroyed by hand, after its last use.
        of(f)->path.~basic_string();
        return rc;
    }
    // Reads are neither counted nor refused, even once the power is gone.
    static int read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
        return real(f)->pMethods->xRead(real(f), buf, n, off);
    }
    static int write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
        // The operation the power goes at is itself not carried out: with a cut at 5, operations 1
        // to 4 reach the file and the fifth returns an error.
        if (!of(f)->owner->count_operation(of(f), "write", off)) return SQLITE_IOERR_WRITE;
        return real(f)->pMethods->xWrite(real(f), buf, n, off);
    }
    static int truncate(sqlite3_file* f, sqlite3_int64 size) {
        if (!of(f)->owner->count_operation(of(f), "truncate")) return SQLITE_IOERR_TRUNCATE;
        return real(f)->pMethods->xTruncate(real(f), size);
    }
    static int sync(sqlite3_file* f, int flags) {
        if (!of(f)->owner->count_operation(of(f), "sync")) return SQLITE_IOERR_FSYNC;
        int rc = real(f)->pMethods->xSync(real(f), flags);
        // Recorded only after the real sync succeeded. A cut at a sync therefore leaves the file
        // as of the sync before, and the writes in between are lost.
        if (rc == SQLITE_OK) of(f)->owner->synced(of(f)->path);
        return rc;
    }
    static int file_size(sqlite3_file* f, sqlite3_int64* size) {
        return real(f)->pMethods->xFileSize(real(f), size);
    }
    static int lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
    static int unlock(sqlite3_file* f, int level) {
        return real(f)->pMethods->xUnlock(real(f), level);
    }
    static int check_reserved(sqlite3_file* f, int* out) {
        return real(f)->pMethods->xCheckReservedLock(real(f), out);
    }
    static int file_control(sqlite3_file* f, int op, void* arg) {
        return real(f)->pMethods->xFileControl(real(f), op, arg);
    }
    static int sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
    static int device_characteristics(sqlite3_file* f) {
        return real(f)->pMethods->xDeviceCharacteristics(real(f));
    }

    // The log's shared-memory index, as the ordinary VFS keeps it. Power cuts do not reach it:
    // it is rebuilt from the log by the first connection after a restart.
    static int shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
    }
    static int shm_lock(sqlite3_file* f, int offset, int n, int flags) {
        return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
    }
    static void shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
    static int shm_unmap(sqlite3_file* f, int remove) {
        return real(f)->pMethods->xShmUnmap(real(f), remove);
    }

    // Version 2: shared memory for the log, but no memory mapping of the database, so every
    // write to a file passes through here.
    static constexpr sqlite3_io_methods kMethods = {2,
                                                    close,
                                                    read,
                                                    write,
                                                    truncate,
                                                    sync,
                                                    file_size,
                                                    lock,
                                                    unlock,
                                                    check_reserved,
                                                    file_control,
                                                    sector_size,
                                                    device_characteristics,
                                                    shm_map,
                                                    shm_lock,
                                                    shm_barrier,
                                                    shm_unmap,
                                                    nullptr,
                                                    nullptr};

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out) {
        auto* owner = static_cast<PowerCutVfs*>(vfs->pAppData);
        File* file = of(f);
        file->owner = owner;
        // The memory is raw, so the string is built in place. SQLite passes a null name for
        // temporary files; these get an empty path and no entry in durable_.
        new (&file->path) std::string(name ? name : "");
        file->type = flags & 0x0FFF00;  // the SQLITE_OPEN_* kind of file
        // The real VFS's file sits directly behind this one, in the extra room szOsFile asks for.
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        // Cleared first so that close() can tell a failed open from a good one.
        file->real->pMethods = nullptr;
        if (name != nullptr) {
            std::lock_guard lock(owner->mutex_);
            // An entry already there is kept, so opening a file again doesn't forget what was
            // synced earlier. A file that was on disk before its first open also counts as gone
            // until a sync, so a run has to begin in an empty folder.
            owner->durable_.try_emplace(name, std::nullopt);  // gone unless synced
            if (file->type == SQLITE_OPEN_WAL) ++owner->open_logs_;
        }
        int rc = owner->real_->xOpen(owner->real_, name, file->real, flags, out);
        // That close also destroys the path and takes back the count of open logs, which were both
        // set before the real open was tried.
        file->base.pMethods = &kMethods;  // xClose runs even when the open failed
        return rc;
    }
    static int remove(sqlite3_vfs* vfs, const char* name, int dir_sync) {
        auto* owner = static_cast<PowerCutVfs*>(vfs->pAppData);
        // A delete comes with a name and no open file, hence the null.
        if (!owner->count_operation(nullptr, "delete")) return SQLITE_IOERR_DELETE;
        int rc = owner->real_->xDelete(owner->real_, name, dir_sync);
        if (rc == SQLITE_OK) owner->deleted(name, dir_sync != 0);
        return rc;
    }
    static int access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
        // The real VFS has to get itself as first argument, not this wrapper, since its functions
        // read their own state from it.
        auto* real = static_cast<PowerCutVfs*>(vfs->pAppData)->real_;
        return real->xAccess(real, name, flags, out);
    }
    static int full_path(sqlite3_vfs* vfs, const char* name, int n, char* out) {
        auto* real = static_cast<PowerCutVfs*>(vfs->pAppData)->real_;
        return real->xFullPathname(real, name, n, out);
    }
    static int randomness(sqlite3_vfs* vfs, int n, char* out) {
        auto* real = static_cast<PowerCutVfs*>(vfs->pAppData)->real_;
        return real->xRandomness(real, n, out);
    }
    static int sleep(sqlite3_vfs* vfs, int us) {
        auto* real = static_cast<PowerCutVfs*>(vfs->pAppData)->real_;
        return real->xSleep(real, us);
    }
    static int current_time(sqlite3_vfs* vfs, double* out) {
        auto* real = static_cast<PowerCutVfs*>(vfs->pAppData)->real_;
        return real->xCurrentTime(real, out);
    }
    static int last_error(sqlite3_vfs* vfs, int n, char* out) {
        auto* real = static_cast<PowerCutVfs*>(vfs->pAppData)->real_;
        return real->xGetLastError(real, n, out);
    }
};

PowerCutVfs::PowerCutVfs() {
    real_ = sqlite3_vfs_find("unix");
    if (real_ == nullptr) throw std::runtime_error("no unix VFS");
    // Version 1 ends at xGetLastError, so SQLite doesn't look for the later time and system call
    // hooks.
    vfs_.iVersion = 1;
    // Room for both structs in one allocation, this one first.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.mxPathname = real_->mxPathname;
    vfs_.zName = "qrn-power-cut";
    vfs_.pAppData = this;
    vfs_.xOpen = Hooks::open;
    vfs_.xDelete = Hooks::remove;
    vfs_.xAccess = Hooks::access;
    vfs_.xFullPathname = Hooks::full_path;
    vfs_.xRandomness = Hooks::randomness;
    vfs_.xSleep = Hooks::sleep;
    vfs_.xCurrentTime = Hooks::current_time;
    vfs_.xGetLastError = Hooks::last_error;
    // As the default it catches stores opened without naming a VFS, provided it is constructed
    // before they open.
    sqlite3_vfs_register(&vfs_, /*makeDflt=*/1);
}

PowerCutVfs::~PowerCutVfs() {
    // Connections must be closed by now, as their files still point at this object. Registering
    // the real VFS again only makes it the default once more.
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
}

// The count is not reset here, so cut_at is measured from construction. 0 means the power stays
// on.
void PowerCutVfs::arm(std::uint64_t cut_at) {
    std::lock_guard lock(mutex_);
    cut_at_ = cut_at;
}

// Refused operations are not counted, so after a cut this stays at the operation the power went
// at.
std::uint64_t PowerCutVfs::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

bool PowerCutVfs::power_lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

// Operations count from 1 and kinds_ from 0, so kind(1) is kinds_[0]. 0 and numbers past the end
// give an empty string.
std::string PowerCutVfs::kind(std::uint64_t n) const {
    std::lock_guard lock(mutex_);
    return n >= 1 && n <= kinds_.size() ? kinds_[n - 1] : std::string();
}

// Names the operation, counts it and tells the hook whether to carry it out.
bool PowerCutVfs::count_operation(const File* file, std::string_view op, std::int64_t offset) {
    std::string kind;
    if (file == nullptr) {
        kind = op;
    } else if (file->type == SQLITE_OPEN_WAL) {
        // Offset 0 holds the log's header, written when a log begins. The size, taken before the
        // write happens, tells the two cases apart: an empty file is a new log, a longer one is
        // starting over after a checkpoint. A write at offset 32 is an append.
        sqlite3_int64 size = 0;
        if (op == "write" && offset == 0) file->real->pMethods->xFileSize(file->real, &size);
        kind = op == "write" ? (offset > 0 ? "log append"
                                : size > 0 ? "log reset"
                                           : "log start")
                             : "log " + std::string(op);
    } else if (file->type == SQLITE_OPEN_MAIN_DB) {
        // With a log open, pages reach the database file only through a checkpoint. The lock is
        // for open_logs_ and ends with this branch, before mutex_ is taken again below.
        std::lock_guard lock(mutex_);
        kind = op == "write" && open_logs_ > 0 ? "checkpoint write" : "database " + std::string(op);
    } else {
        kind = "journal " + std::string(op);
    }
    std::lock_guard lock(mutex_);
    // Checked before anything is recorded, so kinds_ ends with the operation the power went at and
    // kind() can name it.
    if (lost_) return false;
    kinds_.push_back(std::move(kind));
    ++operations_;
    // With cut_at 3 the calls return true, true, false, and false from then on.
    if (cut_at_ != 0 && operations_ >= cut_at_) lost_ = true;
    return !lost_;
}

void PowerCutVfs::synced(const std::string& path) {
    // Copies the file as it stands right after the sync; reading it before taking the lock keeps
    // other threads from waiting on the disk.
    std::string content = read_whole(path);
    std::lock_guard lock(mutex_);
    durable_[path] = std::move(content);
}

void PowerCutVfs::deleted(const std::string& path, bool dir_synced) {
    // A delete reaches the disk only with its folder; otherwise the file comes back as synced.
    std::lock_guard lock(mutex_);
    if (dir_synced) durable_[path] = std::nullopt;
}

// Needs the store closed first, since it rewrites the files beneath it.
void PowerCutVfs::cut() {
    std::lock_guard lock(mutex_);
    for (const auto& [path, content] : durable_) {
        if (!content) {
            std::remove(path.c_str());
        } else {
            // Truncating drops whatever was written after the last sync, including bytes past the
            // old end.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(content->data(), static_cast<std::streamsize>(content->size()));
        }
        const std::string index = path + "-shm";
        if (std::ifstream in{index, std::ios::binary}) {
            // The index is not opened through open(), so durable_ has no entry for it. Where one
            // is left over, it is filled with junk of the same length, so a reopened store that
            // relied on it instead of rebuilding it from the log would show up in the checks.
            const std::string junk(read_whole(index).size(), '\xA5');
            std::ofstream out(index, std::ios::binary | std::ios::trunc);
            out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        }
    }
}

}  // namespace qrn::test
