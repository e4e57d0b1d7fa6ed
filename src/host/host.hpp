#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qrn {

class Dispatcher;
class WindowShell;

// The program that opens the station window. It links WebKitGTK, which the headless bridge has
// no use for, so the host itself stays small and hands window runs over to it.
inline constexpr std::string_view kWindowProgram = "quorvane-pos-window";

inline constexpr std::string_view kNoDisplay =
    "quorvane-pos: no display found (DISPLAY and WAYLAND_DISPLAY are unset or unreachable); run "
    "`quorvane-pos --headless` to serve the command bridge on standard input and output";

// The whole program: touch flags, then the headless bridge with --headless, or else the window
// program, which takes over this process.
int run_host(int argc, char** argv);

// Both hosts: the shared states, the start-up hook, then the host's own loop over the command
// bridge (`serve`). Background work (the sync worker, servers) ends with the process.
[[noreturn]] void run_host_with(std::vector<std::string> args, std::shared_ptr<WindowShell> shell,
                                const std::function<void(Dispatcher&)>& serve);

[[noreturn]] void run_headless(std::vector<std::string> args);

}  // namespace qrn
