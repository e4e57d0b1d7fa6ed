#include "support/private_cups.hpp"

#include <cups/cups.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace qrn::test {

namespace fs = std::filesystem;

PrivateCups::PrivateCups() {
    const auto& d = dir_.path();
    for (const char* sub : {"bin/backend", "spool", "cache", "state", "log", "etc"})
        fs::create_directories(d / sub);
    fs::create_directory_symlink("/usr/lib/cups/daemon", d / "bin/daemon");
    fs::create_directory_symlink("/usr/lib/cups/filter", d / "bin/filter");
    // CUPS's own network backend, as a till's network printers use it.
    fs::create_symlink("/usr/lib/cups/backend/socket", d / "bin/backend/socket");
    // A queue made for a USB printer names a usb:// device; CUPS wants a backend for the scheme,
    // and the real one would look for the device on the machine's own bus.
    write_file(d / "bin/backend/usb", "#!/bin/sh\nexit 1\n");
    fs::permissions(d / "bin/backend/usb", fs::perms::owner_all);
    socket_ = (d / "cups.sock").string();
    write_file(d / "etc/cupsd.conf", "Listen " + socket_ + R"(
LogLevel warn
DefaultAuthType None
WebInterface No
Browsing No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
)");
    write_file(d / "etc/cups-files.conf",
               "ServerRoot " + (d / "etc").string() + "\nServerBin " + (d / "bin").string() +
                   "\nDataDir /usr/share/cups\nRequestRoot " + (d / "spool").string() +
                   "\nCacheDir " + (d / "cache").string() + "\nStateDir " + (d / "state").string() +
                   "\nTempDir " + (d / "spool").string() + "\nErrorLog " +
                   (d / "log/error_log").string() +
                   "\nAccessLog /dev/null\nPageLog /dev/null\nUser lp\nGroup lp\n"
                   "FatalErrors none\nSandboxing relaxed\n");
    // cupsd runs its backends as "lp": the folders it walks must let it through.
    fs::permissions(d, fs::perms(0755));
    env_.emplace("CUPS_SERVER", socket_);
    cupsSetServer(socket_.c_str());

    std::string conf = (d / "etc/cupsd.conf").string();
    std::string files = (d / "etc/cups-files.conf").string();
    const char* argv[] = {QRN_CUPSD, "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
    if (posix_spawn(&pid_, QRN_CUPSD, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        pid_ = -1;
    for (int i = 0; i < 200 && pid_ > 0 && !running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

PrivateCups::~PrivateCups() {
    cupsSetServer(nullptr);
    // Only the scheduler this object started, and only while it is still its child.
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool PrivateCups::running() const {
    http_t* http = httpConnect2(socket_.c_str(), 631, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1,
                                200, nullptr);
    if (http == nullptr) return false;
    httpClose(http);
    return true;
}

std::string PrivateCups::log() const {
    auto path = dir_.path() / "log/error_log";
    return fs::exists(path) ? read_file(path) : "(no log)";
}

void PrivateCups::stop(const std::string& queue) {
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER,
                                1, 5000, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_PAUSE_PRINTER);
    std::string uri = "ipp://localhost/printers/" + queue;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippDelete(cupsDoRequest(http, request, "/admin/"));
    httpClose(http);
}

}  // namespace qrn::test
