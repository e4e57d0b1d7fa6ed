#pragma once

// Speeds outside the classic Bnnn table (250000 for 3D printers, 31250 for MIDI): Linux takes any
// rate through termios2 and BOTHER. Apart from the rest of the serial code, because the kernel's
// termios2 header and the C library's <termios.h> cannot be included in one file.

#include <cstdint>

#include "common/result.hpp"

namespace qrn {

// Sets both speeds of the open terminal `fd` to `baud` bits per second.
Result<void> set_any_baud_rate(int fd, std::uint32_t baud);
// The output speed the terminal reports, in bits per second.
Result<std::uint32_t> output_baud_rate(int fd);

}  // namespace qrn
