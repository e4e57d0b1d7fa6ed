/*
 * Speaks IPP to the CUPS scheduler to list queues and jobs, cancel jobs, resume or create queues,
 * and print raw bytes while following the job to its end. An operation that needs the scheduler
 * opens its own connection through connect(), builds a request, and reads the answer as a flat run
 * of attributes that it folds into CupsQueue or CupsJob records. Failures come back as text built
 * from the last error libcups recorded. That error is state shared between calls, so it has to be
 * read before the next request replaces it. Printing goes in a fixed order: probe the queue,
 * create the job, send the document, then poll the job's state.
 */
#include "platform/linux/cups.hpp"

#include <cups/cups.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "common/text.hpp"
#include "printing/printer_output.hpp"

namespace qrn::platform::linux_road {

namespace {

// A scheduler's answer is outside input too: lists and texts are bounded.
constexpr std::size_t kMaxQueues = 512;
// Counted in bytes and applied before utf8_lossy, so a character split by the cut still passes
// through the conversion.
constexpr std::size_t kMaxText = 1024;

// These four are the job-state numbers defined by IPP; print_raw_job compares them with the
// integer the scheduler returns.
constexpr int kJobCompleted = 9;
constexpr int kJobAborted = 8;
constexpr int kJobCanceled = 7;
constexpr int kJobStopped = 6;

// Ties the connection to a scope, so every early return closes it.
struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

// Owns answers only. Requests stay raw pointers because cupsDoRequest frees the request it is
// given, and an owner here would free it twice.
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// Server, port and encryption come from the libcups client settings. Connecting is limited to
// 10,000 ms, and the later timeout of 10 seconds applies to each wait on the open connection, not
// to a whole request.
Result<Http> connect() {
    Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 10'000,
                           nullptr));
    // cupsServer() may name a host or a local socket path, so the message shows where the attempt
    // went.
    if (!http) return fail("cannot reach the CUPS scheduler at " + std::string(cupsServer()));
    httpSetTimeout(http.get(), 10.0, nullptr, nullptr);
    return http;
}

std::string last_error() {
    const char* text = cupsLastErrorString();
    return text != nullptr ? std::string(text) : "unknown error";
}

// The default tag IPP_TAG_ZERO matches an attribute of any type. A missing attribute and one that
// holds no string both give an empty text, so callers need only one check.
std::string text_of(ipp_t* ipp, const char* name, ipp_tag_t tag = IPP_TAG_ZERO) {
    ipp_attribute_t* attr = ippFindAttribute(ipp, name, tag);
    const char* value = attr != nullptr ? ippGetString(attr, 0, nullptr) : nullptr;
    if (value == nullptr) return {};
    return utf8_lossy(std::string_view(value).substr(0, kMaxText));
}

std::string printer_uri(const std::string& name) {
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", name.c_str());
    return uri;
}

// Every value of job-state-reasons and the printer's message, for a failure's text.
std::string value_at(ipp_attribute_t* attr, int i) {
    const char* value = ippGetString(attr, i, nullptr);
    return value != nullptr ? utf8_lossy(std::string_view(value).substr(0, kMaxText)) : "";
}

// Joins at most 16 reasons with commas and puts the printer's message after a colon: reasons "a"
// and "b" with message "m" give "a, b: m". The result is never empty, so it can end a sentence
// directly.
std::string job_reasons(ipp_t* job) {
    std::string out;
    if (ipp_attribute_t* reasons = ippFindAttribute(job, "job-state-reasons", IPP_TAG_KEYWORD))
        for (int i = 0; i < ippGetCount(reasons) && i < 16; ++i) {
            if (!out.empty()) out += ", ";
            out += value_at(reasons, i);
        }
    auto message = text_of(job, "job-printer-state-message");
    if (!message.empty()) out += (out.empty() ? "" : ": ") + message;
    return out.empty() ? "no reason given" : out;
}

// Compares whole keywords, so "printer-stopped" does not match "printer-stopped-partly". The scan
// covers all values, without the limit of 16 used for texts.
bool has_reason(ipp_t* job, std::string_view reason) {
    ipp_attribute_t* reasons = ippFindAttribute(job, "job-state-reasons", IPP_TAG_KEYWORD);
    for (int i = 0; reasons != nullptr && i < ippGetCount(reasons); ++i)
        if (const char* r = ippGetString(reasons, i, nullptr); r && std::string_view(r) == reason)
            return true;
    return false;
}

// Why the queue is stopped (paused, or stopped by a failing backend); nothing while it runs.
std::optional<std::string> stopped_because(http_t* http, const std::string& printer) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    const std::string uri = printer_uri(printer);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    Ipp answer(cupsDoRequest(http, request, "/"));
    // Without an answer the state is unknown, and that counts as not stopped: the caller carries
    // on and meets the error in its own next request.
    if (!answer) return std::nullopt;
    // A missing printer-state reads as 0, which is not the stopped value, so it also yields
    // nothing.
    if (ippGetInteger(ippFindAttribute(answer.get(), "printer-state", IPP_TAG_ENUM), 0) !=
        IPP_PSTATE_STOPPED)
        return std::nullopt;
    std::string reason = text_of(answer.get(), "printer-state-message");
    if (ipp_attribute_t* reasons =
            ippFindAttribute(answer.get(), "printer-state-reasons", IPP_TAG_KEYWORD))
        for (int i = 0; i < ippGetCount(reasons) && i < 16; ++i)
            reason += (reason.empty() ? "" : ", ") + value_at(reasons, i);
    // The caller tests whether a value is present, so a stopped queue without any message must
    // still return a text.
    return reason.empty() ? "no reason given" : reason;
}

// Best effort on the caller's open connection: the result is dropped because the caller is already
// reporting another failure. Use cancel_cups_job where the outcome matters.
void cancel_job(http_t* http, const std::string& printer, int job_id) {
    cupsCancelJob2(http, printer.c_str(), job_id, 0);
}

}  // namespace

// Either sign is enough: the queue's name, or a device URI that leads to a PDF backend or a file.
bool CupsQueue::is_virtual() const {
    return is_virtual_printer_name(name) || device_uri.starts_with("cups-pdf:") ||
           device_uri.starts_with("file:");
}

std::string connection_of_uri(std::string_view uri, std::string_view other) {
    const std::string u = ascii_lower(uri);
    if (u.starts_with("usb:") || u.starts_with("/dev/usb/")) return "usb";
    if (u.starts_with("serial:") || u.starts_with("/dev/tty")) return "serial";
    if (u.starts_with("bluetooth:") || u.starts_with("bth:") || u.starts_with("/dev/rfcomm"))
        return "bluetooth";
    for (std::string_view scheme :
         {"socket:", "ipp:", "ipps:", "lpd:", "http:", "https:", "dnssd:", "smb:"})
        if (u.starts_with(scheme)) return "network";
    return std::string(other);
}

// Works byte by byte: "Label 80/B" becomes "Label_80_B", and a letter of two UTF-8 bytes becomes
// two underscores. Output stops at 127 bytes, and an empty input gives "Printer". Different
// products can end up with the same name.
std::string queue_name_for(std::string_view product_name) {
    std::string out;
    for (char c : product_name) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (out.size() < 127) out += keep ? c : '_';
    }
    return out.empty() ? "Printer" : out;
}

Result<std::vector<CupsQueue>> cups_queues() {
    auto http = QRN_TRY(connect());
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    static const char* const kWanted[] = {"printer-name",           "printer-info",
                                          "printer-make-and-model", "device-uri",
                                          "printer-state",          "printer-is-accepting-jobs",
                                          "printer-state-message",  "printer-is-shared"};
    // Only the attributes the loop below reads are asked for; a new CupsQueue field needs its name
    // here and a branch there.
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kWanted)), nullptr, kWanted);
    Ipp response(cupsDoRequest(http.get(), request, "/"));
    if (!response) {
        // A scheduler with no queue answers "not found"; that is an empty list.
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<CupsQueue>{};
        return fail("CUPS: " + last_error());
    }
    std::string default_name;
    // A second request on the same connection. With no default queue the name stays empty, and
    // since finish() drops nameless queues, none is marked as default by mistake.
    if (Ipp def{cupsDoRequest(http.get(), ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/")})
        default_name = text_of(def.get(), "printer-name");

    std::vector<CupsQueue> out;
    CupsQueue current;
    bool in_printer = false;
    // Closes the record being built. It may be called several times in a row or before any printer
    // was seen, because in_printer and the name decide whether anything is stored. The reset keeps
    // one queue's values from leaking into the next when an attribute is absent.
    auto finish = [&] {
        if (in_printer && !current.name.empty() && out.size() < kMaxQueues) {
            current.is_default = current.name == default_name;
            out.push_back(std::move(current));
        }
        current = CupsQueue{};
        in_printer = false;
    };
    for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr != nullptr;
         attr = ippNextAttribute(response.get())) {
        // The answer is one flat list in which an attribute outside the printer group separates
        // one queue from the next.
        if (ippGetGroupTag(attr) != IPP_TAG_PRINTER) {
            finish();
            continue;
        }
        in_printer = true;
        const char* name = ippGetName(attr);
        if (name == nullptr) continue;
        const std::string_view n = name;
        auto text = [&] {
            const char* v = ippGetString(attr, 0, nullptr);
            return v ? utf8_lossy(std::string_view(v).substr(0, kMaxText)) : std::string();
        };
        if (n == "printer-name")
            current.name = text();
        else if (n == "printer-info")
            current.info = text();
        else if (n == "printer-make-and-model")
            current.make_and_model = text();
        else if (n == "device-uri")
            current.device_uri = text();
        else if (n == "printer-state-message")
            current.state_message = text();
        else if (n == "printer-state")
            current.state = ippGetInteger(attr, 0);
        else if (n == "printer-is-accepting-jobs")
            current.accepting = ippGetBoolean(attr, 0) != 0;
        else if (n == "printer-is-shared")
            current.shared = ippGetBoolean(attr, 0) != 0;
    }
    // No separator follows the last queue, so it is stored here.
    finish();
    return out;
}

// Asks for the default queue because that request needs no queue name. Any other answer counts
// too, as the question is only whether the scheduler replies.
Result<void> cups_scheduler_answers() {
    auto http = QRN_TRY(connect());
    Ipp answer(cupsDoRequest(http.get(), ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/"));
    // "Not found" is a scheduler without a default queue: it answered.
    if (!answer && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
        return fail("CUPS: " + last_error());
    return {};
}

Result<std::vector<CupsJob>> cups_jobs(const std::string& printer, std::size_t limit) {
    auto http = QRN_TRY(connect());
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    const std::string uri = printer_uri(printer);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                 "not-completed");
    // The scheduler shows a job's name to its owner only.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    // The cap keeps the value within an int: a limit of 50,000 asks for 10,000. finish() applies
    // the caller's limit again in case the scheduler returns more.
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit",
                  static_cast<int>(std::min<std::size_t>(limit, 10'000)));
    static const char* const kWanted[] = {"job-id", "job-name", "job-state", "job-k-octets"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kWanted)), nullptr, kWanted);
    Ipp response(cupsDoRequest(http.get(), request, "/"));
    if (!response) {
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<CupsJob>{};
        return fail("CUPS: " + last_error());
    }
    std::vector<CupsJob> out;
    CupsJob current;
    // A job needs a positive id to be stored, so the attributes before the first job and repeated
    // separators add nothing.
    auto finish = [&] {
        if (current.id > 0 && out.size() < limit) out.push_back(std::move(current));
        current = CupsJob{};
    };
    for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr != nullptr;
         attr = ippNextAttribute(response.get())) {
        if (ippGetGroupTag(attr) != IPP_TAG_JOB) {
            finish();
            continue;
        }
        const char* name = ippGetName(attr);
        if (name == nullptr) continue;
        const std::string_view n = name;
        if (n == "job-id") {
            current.id = ippGetInteger(attr, 0);
        } else if (n == "job-name") {
            current.document = value_at(attr, 0);
        } else if (n == "job-k-octets") {
            // The scheduler counts in units of 1024 bytes, so 3 becomes 3072. Widening before the
            // multiplication matters: 2,097,152 units is already 2^31 bytes, too much for an int.
            // Negative values become 0.
            current.size = std::int64_t{std::max(ippGetInteger(attr, 0), 0)} * 1024;
        } else if (n == "job-state") {
            // The request asked for unfinished jobs only, so finished states have no name here and
            // would show as "unknown".
            switch (ippGetInteger(attr, 0)) {
                case IPP_JSTATE_PENDING:
                    current.status = "pending";
                    break;
                case IPP_JSTATE_HELD:
                    current.status = "held";
                    break;
                case IPP_JSTATE_PROCESSING:
                    current.status = "processing";
                    break;
                case IPP_JSTATE_STOPPED:
                    current.status = "stopped";
                    break;
                default:
                    current.status = "unknown";
            }
        }
    }
    finish();
    return out;
}

// The last argument 0 cancels the job without purging it. Unlike cancel_job, this opens its own
// connection and reports a refusal.
Result<void> cancel_cups_job(const std::string& printer, int job_id) {
    auto http = QRN_TRY(connect());
    if (cupsCancelJob2(http.get(), printer.c_str(), job_id, 0) != IPP_STATUS_OK)
        return fail("CUPS: " + last_error());
    return {};
}

Result<void> resume_queue(const std::string& name) {
    auto http = QRN_TRY(connect());
    const std::string uri = printer_uri(name);
    // Being stopped and rejecting jobs are separate states, so both operations are needed. They
    // run in this order, and if the second is refused the queue stays resumed.
    for (ipp_op_t op : {IPP_OP_RESUME_PRINTER, IPP_OP_CUPS_ACCEPT_JOBS}) {
        ipp_t* request = ippNewRequest(op);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     cupsUser());
        Ipp answer(cupsDoRequest(http.get(), request, "/admin/"));
        // An answer can arrive and still carry an error status, so both are checked. Statuses up
        // to IPP_STATUS_OK_CONFLICTING are the successful ones.
        if (!answer || cupsLastError() > IPP_STATUS_OK_CONFLICTING)
            return fail("CUPS refused to resume " + name + ": " + last_error());
    }
    return {};
}

// The request names no driver, which is what makes the queue raw. The operation adds or modifies,
// so an existing queue of this name is changed, not duplicated.
Result<void> add_raw_queue(const std::string& name, const std::string& device_uri,
                           const std::string& info) {
    auto http = QRN_TRY(connect());
    const std::string uri = printer_uri(name);
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, device_uri.c_str());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, info.c_str());
    ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    // Idle together with accepting jobs makes the new queue usable at once, without a call to
    // resume_queue.
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    Ipp added(cupsDoRequest(http.get(), request, "/admin/"));
    if (!added || cupsLastError() > IPP_STATUS_OK_CONFLICTING)
        return fail("CUPS refused the queue " + name + ": " + last_error());

    // Reads the list back over a fresh connection, so success means the queue is listed and ready,
    // not merely that the request was accepted.
    auto listed = QRN_TRY(cups_queues());
    auto queue = std::ranges::find(listed, name, &CupsQueue::name);
    if (queue == listed.end()) return fail("CUPS does not list the queue " + name + " it made");
    if (!queue->ready())
        return fail("the queue " + name + " does not accept jobs" +
                    (queue->state_message.empty() ? "" : ": " + queue->state_message));
    return {};
}

std::expected<void, SpoolFailure> print_raw_job(const std::string& printer, const Bytes& bytes,
                                                const std::string& title,
                                                const CupsJobLimits& limits) {
    auto connected = connect();
    if (!connected) return std::unexpected(SpoolFailure{"Print failed: " + connected.error()});
    // Borrowed from `connected`, which must live until the function returns.
    http_t* http = connected->get();

    // A queue CUPS does not know, or one that is stopped, takes no job at all.
    ipp_t* probe = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    const std::string uri = printer_uri(printer);
    ippAddString(probe, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    Ipp known(cupsDoRequest(http, probe, "/"));
    // The true in SpoolFailure marks a printer that was not found; the other failures leave it
    // unset.
    if (!known || cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND)
        return std::unexpected(SpoolFailure{
            "Print failed: Printer not found: " + printer + " (CUPS: " + last_error() + ")", true});
    if (auto stopped = stopped_because(http, printer))
        return std::unexpected(
            SpoolFailure{"Print failed: the printer " + printer + " is stopped: " + *stopped});

    const int job = cupsCreateJob(http, printer.c_str(), title.c_str(), 0, nullptr);
    // Job ids start at 1 and 0 means failure. The queue can vanish after the probe, so "not found"
    // is told apart once more.
    if (job == 0) {
        const bool missing = cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
        return std::unexpected(SpoolFailure{
            missing
                ? "Print failed: Printer not found: " + printer + " (CUPS: " + last_error() + ")"
                : "Print failed: CUPS refused the job for " + printer + ": " + last_error(),
            missing});
    }
    // The steps run in order and stop at the first that fails. CUPS_FORMAT_RAW sends the bytes
    // unfiltered, and the final 1 marks this as the job's only document.
    if (cupsStartDocument(http, printer.c_str(), job, title.c_str(), CUPS_FORMAT_RAW, 1) !=
            HTTP_STATUS_CONTINUE ||
        cupsWriteRequestData(http, reinterpret_cast<const char*>(bytes.data()), bytes.size()) !=
            HTTP_STATUS_CONTINUE ||
        cupsFinishDocument(http, printer.c_str()) != IPP_STATUS_OK) {
        // Copied before cancel_job, whose own request would replace the last error.
        std::string reason = last_error();
        cancel_job(http, printer, job);
        return std::unexpected(SpoolFailure{"Print failed: CUPS did not take job " +
                                            std::to_string(job) + " for " + printer + ": " +
                                            reason});
    }

    // Followed to its end: only "completed" is printed. A stopped queue keeps the job pending
    // for ever, so it fails at once rather than at the time limit.
    const auto deadline = std::chrono::steady_clock::now() + limits.job_limit;
    const std::string job_uri = "ipp://localhost/jobs/" + std::to_string(job);
    for (;;) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, job_uri.c_str());
        Ipp answer(cupsDoRequest(http, request, "/"));
        if (!answer)
            return std::unexpected(SpoolFailure{"Print failed: CUPS lost job " +
                                                std::to_string(job) + ": " + last_error()});
        const int state =
            ippGetInteger(ippFindAttribute(answer.get(), "job-state", IPP_TAG_ENUM), 0);
        // Checked before the queue's state, so a job that finished on a queue stopped just
        // afterwards still counts as printed.
        if (state == kJobCompleted) return {};
        const std::string what = "job " + std::to_string(job) + " on " + printer;
        if (state == kJobAborted || state == kJobCanceled || state == kJobStopped)
            return std::unexpected(SpoolFailure{"Print failed: " + what +
                                                (state == kJobAborted    ? " was aborted: "
                                                 : state == kJobCanceled ? " was canceled: "
                                                                         : " stopped: ") +
                                                job_reasons(answer.get())});
        // The job's own reasons are looked at first; only without "printer-stopped" among them is
        // the queue itself asked, at the cost of another request per round.
        auto stopped = has_reason(answer.get(), "printer-stopped")
                           ? std::optional<std::string>(job_reasons(answer.get()))
                           : stopped_because(http, printer);
        if (stopped) {
            // Without this the job would stay queued and print when the queue is resumed, though
            // the caller was told it failed.
            cancel_job(http, printer, job);
            return std::unexpected(
                SpoolFailure{"Print failed: the printer " + printer + " is stopped: " + *stopped});
        }
        // Tested after the state, so even a limit of 0 gets one look at the job. With a limit of
        // 1000 ms and a poll every 300 ms, ignoring request time, the looks fall at 0, 300, 600,
        // 900 and 1200, and the last one gives up.
        if (std::chrono::steady_clock::now() >= deadline) {
            const std::string reasons = job_reasons(answer.get());
            cancel_job(http, printer, job);
            return std::unexpected(SpoolFailure{"Print failed: " + what + " did not finish in " +
                                                std::to_string(limits.job_limit.count()) +
                                                " ms: " + reasons});
        }
        std::this_thread::sleep_for(limits.poll_every);
    }
}

}  // namespace qrn::platform::linux_road
