// quorvane-pos-window: the station window. quorvane-pos hands window runs over to it, so the
// headless host never loads the web view.

#include "host/window_host.hpp"

int main(int argc, char** argv) { return qrn::run_window_host(argc, argv); }
