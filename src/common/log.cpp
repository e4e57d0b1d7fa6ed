/*
 * Writes a line to standard output or standard error and flushes it at once, so it does not wait
 * in a buffer when the stream is a pipe.
 */
#include "common/log.hpp"

#include <cstdio>
#include <string>

namespace qrn {

namespace {
void write_line(std::FILE* stream, std::string_view line) {
    std::string buffer;
    buffer.reserve(line.size() + 1);
    buffer.append(line);
    buffer.push_back('\n');
    // One locked stdio call per line.
    std::fwrite(buffer.data(), 1, buffer.size(), stream);
    std::fflush(stream);
}
}  // namespace

void log_stdout(std::string_view line) { write_line(stdout, line); }
void log_stderr(std::string_view line) { write_line(stderr, line); }

}  // namespace qrn
