#pragma once

namespace qrn {

// The window program: the station window on WebKitGTK, with the same start-up and commands as
// the headless host.
int run_window_host(int argc, char** argv);

}  // namespace qrn
