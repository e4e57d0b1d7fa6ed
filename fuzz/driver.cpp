// Runs a fuzz target once per input: every file of the given files and folders (how the
// regression test replays the corpus and the crashes once found), or, with no path, what AFL++
// hands over. Built for AFL++ (QRN_AFL), the target runs in persistent mode: one process takes
// many inputs from shared memory, so a run is not one fork of an ASan process per input. Otherwise
// it reads one input from standard input.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "fuzz_target.hpp"

namespace {

int run(std::istream& in) {
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                  bytes.size());
}

}  // namespace

#ifdef QRN_AFL_PERSISTENT
// AFL++'s runtime: inputs in shared memory, and the loop that hands over the next one. The
// markers tell afl-fuzz that this program runs persistently.
extern "C" {
int __afl_sharedmem_fuzzing = 1;
extern unsigned int* __afl_fuzz_len;
extern unsigned char* __afl_fuzz_ptr;
int __afl_persistent_loop(unsigned int max_inputs);
void __afl_manual_init();
}
__attribute__((used)) static volatile const char* const afl_persistent_marker =
    "##SIG_AFL_PERSISTENT##";
#endif

int main(int argc, char** argv) {
    if (argc < 2) {
#ifdef QRN_AFL_PERSISTENT
        __afl_manual_init();
        // A fresh process after this many inputs keeps slow leaks and leftover state in check.
        while (__afl_persistent_loop(10000)) {
            // A copy of the input's exact size, so ASan sees a read past its end.
            std::vector<std::uint8_t> input(__afl_fuzz_ptr, __afl_fuzz_ptr + *__afl_fuzz_len);
            LLVMFuzzerTestOneInput(input.data(), input.size());
        }
        return 0;
#else
        return run(std::cin);
#endif
    }
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path path = argv[i];
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else if (std::filesystem::exists(path)) {
            inputs.push_back(path);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    for (const auto& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::cerr << "cannot read " << path << "\n";
            return 1;
        }
        run(file);
    }
    std::cerr << inputs.size() << " inputs ran\n";
    return inputs.empty() ? 1 : 0;
}
