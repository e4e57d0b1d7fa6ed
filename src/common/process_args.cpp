#include "common/process_args.hpp"

#include <fstream>
#include <iterator>

namespace qrn {

std::vector<std::string> process_args() {
    std::vector<std::string> out;
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string current;
    for (char c : all) {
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
