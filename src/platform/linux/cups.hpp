#pragma once

// The CUPS scheduler as the Linux road uses it (libcups, IPP to the scheduler CUPS_SERVER names):
// its queues, raw queues for USB printers, and raw jobs followed to their end. Each call opens its
// own connection, so the functions keep no state and may run on any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/printer_spooler.hpp"

namespace qrn::platform::linux_road {

struct CupsQueue {
    std::string name;
    std::string info;  // the queue's description
    std::string make_and_model;
    std::string device_uri;
    int state = 3;  // IPP printer-state: 3 idle, 4 processing, 5 stopped
    bool accepting = true;
    bool is_default = false;
    bool shared = false;
    std::string state_message;

    bool ready() const { return accepting && state != 5; }
    bool is_virtual() const;
};

struct CupsJobLimits {
    // How long a job may take from submission to "completed" before it counts as failed.
    std::chrono::milliseconds job_limit{30'000};
    std::chrono::milliseconds poll_every{50};
};

// The scheduler's queues (at most a few hundred); the error is CUPS's.
Result<std::vector<CupsQueue>> cups_queues();

// A raw queue (no driver, bytes go to the device as sent) for `device_uri`, enabled and accepting
// jobs; succeeds once CUPS lists it so.
Result<void> add_raw_queue(const std::string& name, const std::string& device_uri,
                           const std::string& info);

// Submits a raw job and follows it to its end: completed, or a failure with CUPS's reason.
std::expected<void, SpoolFailure> print_raw_job(const std::string& printer, const Bytes& bytes,
                                                const std::string& title,
                                                const CupsJobLimits& limits);

// A job not yet completed: pending, held, processing or stopped.
struct CupsJob {
    int id = 0;
    std::string document;
    std::string status;     // "pending", "held", "processing", "stopped"
    std::int64_t size = 0;  // bytes, as CUPS counts them (whole kilobytes)
};

// The scheduler answers, or the error says plainly that there is none to reach.
Result<void> cups_scheduler_answers();
// The queue's jobs not yet completed, oldest first, at most `limit`.
Result<std::vector<CupsJob>> cups_jobs(const std::string& printer, std::size_t limit);
Result<void> cancel_cups_job(const std::string& printer, int job_id);
// Resumes a stopped queue and lets it accept jobs again, as cupsenable and cupsaccept do.
Result<void> resume_queue(const std::string& name);

// "usb", "serial", "bluetooth", "network", or `other` from a CUPS device URI or a device path.
std::string connection_of_uri(std::string_view uri, std::string_view other);
// A CUPS queue name for a product: letters, digits, "-" and "_" only ("TM-T20_Thermal_Printer").
std::string queue_name_for(std::string_view product_name);

}  // namespace qrn::platform::linux_road
