/*
 * Splits the NUL-terminated entries of /proc/self/cmdline into one string per argument; an
 * unreadable file gives an empty list.
 */
#include "common/process_args.hpp"

#include "common/descriptors.hpp"

namespace qrn {

std::vector<std::string> process_args() {
    std::vector<std::string> out;
    const std::string all = read_whole_file("/proc/self/cmdline").value_or(std::string());
    std::string current;
    for (char c : all) {
        // Empty arguments survive: "a\0\0b\0" gives "a", "" and "b".
        if (c == '\0') {
            out.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

}  // namespace qrn
