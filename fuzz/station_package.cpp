// station_package.json as found beside the executable: any content loads a package with a mode
// or falls back to the built-in one.

#include "app/station_package.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz_target.hpp"

using namespace qrn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An in-memory file: nothing is left on disk, however many processes the fuzzer starts.
    const int fd = ::memfd_create("station_package.json", 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, data, size) == static_cast<ssize_t>(size));
    StationPackage package = load_station_package({"/proc/self/fd/" + std::to_string(fd)});
    ::close(fd);
    FUZZ_CHECK(!package.mode.empty());
    return 0;
}
