#pragma once

// USB devices described to umockdev, which gives the process its own /sys and /dev. Its preload
// library must be in the process from its start: a program that uses the testbed calls
// restart_under_umockdev() from a static initialiser, and starts itself again under
// umockdev-wrapper.

#include <initializer_list>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace qrn::test {

// Execs this program again under umockdev-wrapper unless it already runs there; returns only when
// it does (true) or when the wrapper could not be started (false).
bool restart_under_umockdev();

inline constexpr const char* kUsbRoot = "/devices/pci0000:00/0000:00:14.0/usb1";

// An Epson TM-T20 on usblp (/dev/usb/lp0, ESC/POS in its IEEE 1284 ID), a MagTek reader on
// hidraw, an Ingenico terminal on a USB serial line (/dev/ttyACM0), and a device nothing knows.
std::string tm_t20();
std::string magtek(const std::string& node = "hidraw0");
std::string payment_terminal();
std::string unknown_device();

class Testbed {
  public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    void add(const std::string& description);
    // The four devices above.
    void till();
    // Unplugs devices, children first, as the kernel says it: a "remove" event for each.
    void unplug(std::initializer_list<std::string> syspaths);
    void plug(const std::string& description, const std::string& syspath);
    // The device's end of an emulated node (a tty's other side).
    int device_end(const char* node);

  private:
    UMockdevTestbed* bed_;
};

}  // namespace qrn::test
