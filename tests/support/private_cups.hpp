#pragma once

// A CUPS scheduler of the test's own: configuration, spool and socket in a temporary folder, and
// CUPS_SERVER pointing at it while it lives. Queues reach loopback printers through CUPS's own
// socket backend (socket://127.0.0.1:<port>).

#include <sys/types.h>

#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace qrn::test {

class PrivateCups {
  public:
    PrivateCups();
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    // Whether the scheduler answers; log() says why not.
    bool running() const;
    std::string log() const;
    // Pauses a queue, as `cupsdisable` does.
    void stop(const std::string& queue);

  private:
    TempDir dir_;
    std::string socket_;
    std::optional<ScopedEnv> env_;
    pid_t pid_ = -1;
};

}  // namespace qrn::test
