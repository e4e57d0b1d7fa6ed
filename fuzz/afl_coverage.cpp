// Edge coverage for AFL++ from g++'s -fsanitize-coverage=trace-pc: each call site is a block, and
// the pair (previous block, this block) picks the counter in AFL++'s map, as its own
// instrumentation does. Debian's AFL++ GCC plugin refuses to load into a g++ of another Debian
// revision, and its assembler mode has no persistent mode; this keeps both the compiler and the
// speed.

#include <cstdint>

extern "C" {

extern std::uint8_t* __afl_area_ptr;
extern std::uint32_t __afl_map_size;

namespace {
thread_local std::uintptr_t previous_block = 0;
}

__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
    auto block = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    block = (block >> 4) ^ (block << 8);
    __afl_area_ptr[(block ^ previous_block) & (__afl_map_size - 1)]++;
    previous_block = block >> 1;
}

}  // extern "C"
