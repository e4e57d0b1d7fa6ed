// quorvane-pos: the restaurant station host. With a display it hands over to the station window;
// with --headless it serves the command bridge as JSON lines on standard input and output.

#include "host/host.hpp"

int main(int argc, char** argv) { return qrn::run_host(argc, argv); }
