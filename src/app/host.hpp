#pragma once

namespace qrn {

// The whole program: touch flags, shared states, start-up hook, then the window shell's event
// loop, or the headless bridge with --headless.
int run_host(int argc, char** argv);

}  // namespace qrn
