/*
 * Reads facts about the machine from small system files and uname. read_small_file fetches a
 * bounded piece of text, which the os-release and route parsers then walk with next_line. What
 * cannot be read comes back as nothing or as an empty string, so callers choose their own fallback
 * text. No state is kept between calls.
 */
#include "platform/linux/machine.hpp"

#include <fcntl.h>
#include <net/route.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <limits>

#include "common/text.hpp"

namespace qrn::platform::linux_road {

namespace {

// One os-release value: quotes removed, backslash escapes taken inside double quotes and bare.
std::string unquote(std::string_view raw) {
    // Walks the value with the open quote in `quote`, 0 when there is none. Inside single quotes a
    // backslash is plain text; elsewhere it yields the next character, so "a\"b" gives a"b.
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                out += c;
        } else if (c == '\\' && i + 1 < raw.size()) {
            out += raw[++i];
        } else if (c == '"') {
            quote = quote == '"' ? 0 : '"';
        } else if (c == '\'' && quote == 0) {
            quote = '\'';
        } else {
            out += c;
        }
    }
    return out;
}

// Takes the first line off `rest` and returns it without its newline. A last line with no newline
// leaves `rest` empty, which ends the callers' loops.
std::string_view next_line(std::string_view& rest) {
    auto nl = rest.find('\n');
    auto line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    return line;
}

// The whole text must be a number: "12x", an empty text or a value too large for T gives nothing.
template <class T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK keeps the open from hanging if the path turns out to be a FIFO without a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buffer[4096];
    // One read may return less than the file holds, as /proc files often do, so it repeats until
    // the end or the limit. A read error also ends the loop, and the text so far is returned.
    while (out.size() < limit) {
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

OsRelease parse_os_release(std::string_view text) {
    OsRelease out;
    std::string version_id;
    for (std::string_view rest = text; !rest.empty();) {
        auto line = next_line(rest);
        auto eq = line.find('=');
        if (line.starts_with('#') || eq == std::string_view::npos) continue;
        auto key = line.substr(0, eq);
        // The cut to 256 comes before utf8_lossy, so a character split by the cut is still turned
        // into valid UTF-8.
        auto value = utf8_lossy(trim(unquote(line.substr(eq + 1))).substr(0, 256));
        if (key == "NAME") out.name = value;
        if (key == "VERSION") out.version = value;
        if (key == "VERSION_ID") version_id = value;
        if (key == "PRETTY_NAME") out.pretty_name = value;
    }
    // VERSION_ID is held aside until the end because the two keys may come in either order.
    if (out.version.empty()) out.version = version_id;
    return out;
}

OsRelease read_os_release() {
    // The first file that opens decides, even if it holds no known key.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"})
        if (auto text = read_small_file(path)) return parse_os_release(*text);
    return {};
}

std::string kernel_release() {
    utsname u{};
    return ::uname(&u) == 0 ? utf8_lossy(u.release) : "";
}

std::string machine_arch() {
    utsname u{};
    return ::uname(&u) == 0 ? utf8_lossy(u.machine) : "";
}

std::optional<std::string> default_route_interface() {
    auto table = read_small_file("/proc/net/route");
    if (!table) return std::nullopt;
    std::optional<std::string> best;
    auto best_metric = std::numeric_limits<std::uint32_t>::max();
    std::string_view rest = *table;
    next_line(rest);  // the header
    while (!rest.empty()) {
        auto line = next_line(rest);
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        std::string_view field[8];
        std::size_t count = 0;
        for (std::size_t at = 0; count < 8 && at < line.size();) {
            auto start = line.find_first_not_of(" \t", at);
            if (start == std::string_view::npos) break;
            auto end = line.find_first_of(" \t", start);
            field[count++] = line.substr(start, end - start);
            at = end == std::string_view::npos ? line.size() : end;
        }
        // A default route has both destination and mask zero. Testing the mask too keeps out a
        // narrower route that starts at 0.0.0.0.
        if (count < 8 || field[1] != "00000000" || field[7] != "00000000") continue;
        // The kernel prints flags in hexadecimal and the metric in decimal. Of two routes with
        // metrics 100 and 600 the first wins, and on a tie the one listed earlier stays.
        auto flags = parse_number<std::uint32_t>(field[3], 16);
        auto metric = parse_number<std::uint32_t>(field[6]);
        if (!flags || !metric || (*flags & RTF_UP) == 0 || *metric >= best_metric) continue;
        best_metric = *metric;
        best = std::string(field[0].substr(0, 15));  // IFNAMSIZ - 1
    }
    return best;
}

}  // namespace qrn::platform::linux_road
