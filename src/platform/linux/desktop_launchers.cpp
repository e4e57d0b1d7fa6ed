/*
 * Writes one .desktop launcher per station into the applications folder and the desktop folder,
 * then removes the older launchers. Both folders are worked out from the environment, the user's
 * home and user-dirs.dirs. All launcher texts are built first, then the folders are created, and
 * each file is replaced whole through a temporary file. An error stops the run at that step, so
 * launchers written before it stay in place.
 */
#include "platform/linux/desktop_launchers.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/descriptors.hpp"
#include "common/text.hpp"
#include "platform/linux/machine.hpp"

namespace qrn::platform::linux_road {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) { return std::strerror(error); }

// An XDG variable: set, not empty and absolute, else not there at all (XDG base directories
// ignore relative values).
std::optional<fs::path> xdg_folder(const char* name) {
    const char* value = std::getenv(name);
    // Testing the first character covers both the empty string and a relative path.
    if (value == nullptr || *value != '/') return std::nullopt;
    return fs::path(value);
}

Result<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        return fs::path(home);
    // The password database answers when HOME is unset or relative, and its entry must be absolute
    // as well.
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir == '/')
        return fs::path(user->pw_dir);
    return fail("HOME not set");
}

// A string value of a key file, whose reader takes a backslash as an escape (control characters
// never get this far).
std::string key_file_value(std::string_view text) {
    std::string out;
    for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

// One Exec argument: always quoted, with the characters the quotes do not protect escaped and
// the field-code marker doubled.
std::string exec_argument(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

// The cast matters where char is signed: the bytes of a UTF-8 letter such as "é" would be negative
// there and count as control characters.
bool has_control_character(std::string_view text) {
    return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Replaces `target` with `text`: written to a new file beside it, then renamed over it, so a
// link planted at the target is replaced rather than followed and no reader sees half a file.
Result<void> replace_file(const fs::path& target, const std::string& text, mode_t mode) {
    // The temporary file sits in the target's own folder because rename cannot move a file across
    // file systems. mkostemp fills in the X's in place, so temp holds the real name afterwards.
    std::string temp = (target.parent_path() / ".qrn-launcher-XXXXXX").string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail("Write " + target.string() + ": " + errno_text(errno));
    // mkostemp creates the file for its owner only. fchmod then sets exactly the mode asked for,
    // which the umask does not reduce, and does so before the file appears under its final name.
    if (::fchmod(fd, mode) != 0) {
        // close and unlink may overwrite errno, so it is saved before the cleanup.
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail("Write " + target.string() + ": " + errno_text(error));
    }
    if (auto written = write_new_file(fd, temp, text); !written)
        return fail("Write " + target.string() + ": " + written.error());
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return fail("Write " + target.string() + ": " + errno_text(error));
    }
    return {};
}

// A folder that already exists is no error. `what` is the prefix of the message, with its own
// colon and space.
Result<void> create_folder(const fs::path& folder, const char* what) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(what + ec.message());
    return {};
}

std::string launcher_file(std::string_view mode) {
    return "com.quorvane.pos." + std::string(mode) + ".desktop";
}

}  // namespace

// Reads the file line by line and keeps the last usable entry, as a shell sourcing it would. With
// home /home/u, the line XDG_DESKTOP_DIR="$HOME/Bureau" gives /home/u/Bureau. A relative value is
// passed over and leaves an earlier entry standing.
std::optional<fs::path> desktop_dir_from(std::string_view user_dirs, const fs::path& home) {
    std::optional<fs::path> found;
    for (std::string_view rest = user_dirs; !rest.empty();) {
        auto nl = rest.find('\n');
        auto line = trim(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        constexpr std::string_view kKey = "XDG_DESKTOP_DIR=\"";
        // The key ends with the opening quote, so it alone would pass both the prefix and the
        // suffix test. The size test asks for one more character, the closing quote.
        if (!line.starts_with(kKey) || !line.ends_with('"') || line.size() < kKey.size() + 1)
            continue;
        std::string value;
        std::string_view quoted = std::string_view(line).substr(kKey.size());
        quoted.remove_suffix(1);
        // A backslash gives way to the character after it, and the inner ++i steps over that one;
        // a backslash at the very end is kept.
        for (std::size_t i = 0; i < quoted.size(); ++i)
            value += quoted[i] == '\\' && i + 1 < quoted.size() ? quoted[++i] : quoted[i];
        if (value == "$HOME")
            found = home;
        else if (value.starts_with("$HOME/"))
            found = home / value.substr(6);
        else if (value.starts_with('/'))
            found = fs::path(value);
    }
    return found;
}

Result<std::string> desktop_entry(const StationShortcut& station, const fs::path& exe) {
    // The path is checked before it is escaped, because a newline in it would start a new key in
    // the launcher.
    const std::string path = exe.string();
    if (!is_valid_utf8(path) || has_control_character(path))
        return fail("the executable's path cannot be written into a launcher: " + utf8_lossy(path));
    // Exec is escaped twice because it is read twice, first as a key file string and then as a
    // command line. For /opt/a$b, exec_argument gives "/opt/a\$b" and key_file_value turns that
    // into "/opt/a\\$b". Path is a plain string and needs only the second step.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.4\n"
           "Name=" +
           std::string(station.name) + "\nComment=" + std::string(station.description) +
           "\nExec=" + key_file_value(exec_argument(path)) +
           " --mode=" + std::string(station.mode) +
           "\nPath=" + key_file_value(exe.parent_path().string()) +
           "\n"
           "Icon=applications-office\n"
           "Terminal=false\n"
           "Categories=Office;Finance;\n"
           "StartupNotify=true\n";
}

Result<ShortcutFolders> DesktopLaunchers::write_station_shortcuts(const fs::path& exe) {
    auto home = QRN_TRY(home_folder());
    auto menu = xdg_folder("XDG_DATA_HOME").value_or(home / ".local" / "share") / "applications";
    auto config = xdg_folder("XDG_CONFIG_HOME").value_or(home / ".config");
    auto user_dirs = read_small_file(config / "user-dirs.dirs");
    auto desktop =
        (user_dirs ? desktop_dir_from(*user_dirs, home) : std::nullopt).value_or(home / "Desktop");

    // Every text is ready before a folder or file is touched, so an executable path that cannot be
    // written changes nothing on disk.
    std::string entries[kStationShortcuts.size()];
    for (std::size_t i = 0; i < kStationShortcuts.size(); ++i)
        entries[i] = QRN_TRY(desktop_entry(kStationShortcuts[i], exe));
    QRN_TRY(create_folder(menu, "Applications folder: "));
    QRN_TRY(create_folder(desktop, "Desktop folder: "));
    // Launchers on the desktop start only when they are executable.
    const std::pair<const fs::path*, mode_t> folders[] = {{&menu, 0644}, {&desktop, 0755}};
    for (std::size_t i = 0; i < kStationShortcuts.size(); ++i)
        for (const auto& [folder, mode] : folders)
            QRN_TRY(
                replace_file(*folder / launcher_file(kStationShortcuts[i].mode), entries[i], mode));
    // The old launchers go only after all new ones are in place, so a failed run never leaves the
    // user without any. A file that is missing or cannot be removed does not fail the call.
    for (const auto& [folder, mode] : folders)
        for (auto legacy : kLegacyShortcuts) {
            std::error_code ignored;
            fs::remove(*folder / (std::string(legacy) + ".desktop"), ignored);
        }
    return ShortcutFolders{menu, desktop};
}

}  // namespace qrn::platform::linux_road
