#pragma once

// Serial access for the cash drawer: the port list with each port's transport, and a port opened
// at 9600 baud, 8N1, no flow control, with a write time-out. libserialport does both; a name it
// keeps no metadata for (a pseudo-terminal, or a Windows name such as "COM3" standing in the
// working folder) is opened through termios with the same settings instead.

#include <chrono>
#include <string>
#include <vector>

#include "common/result.hpp"

struct sp_port;

namespace qrn {

struct SerialPortInfo {
    std::string name;
    bool usb = false;  // the port's transport is USB (a USB printer's virtual COM port)
};

// The machine's serial ports; the error is the library's message.
Result<std::vector<SerialPortInfo>> list_serial_ports();

class SerialLine {
  public:
    // Opens `name` at 9600 8N1; the error is the library's message.
    static Result<SerialLine> open(const std::string& name, std::chrono::milliseconds timeout);
    SerialLine(SerialLine&& other) noexcept
        : port_(other.port_), fd_(other.fd_), timeout_(other.timeout_) {
        other.port_ = nullptr;
        other.fd_ = -1;
    }
    SerialLine& operator=(SerialLine&&) = delete;
    ~SerialLine();

    // Writes every byte within the time-out.
    Result<void> write(const unsigned char* data, std::size_t size);

  private:
    SerialLine(sp_port* port, int fd, std::chrono::milliseconds timeout)
        : port_(port), fd_(fd), timeout_(timeout) {}
    static Result<SerialLine> open_termios(const std::string& name,
                                           std::chrono::milliseconds timeout);
    sp_port* port_ = nullptr;  // opened through libserialport, or
    int fd_ = -1;              // through termios
    std::chrono::milliseconds timeout_;
};

}  // namespace qrn
