/*
 * Answers the agent's questions on Linux from CUPS, the system's release data, the default route
 * and the resolver, and carries out its two repairs. Each method asks the system afresh and shapes
 * the findings as the JSON the page knows; nothing is kept between calls. The questions put a CUPS
 * failure inside their answer as an "error" field, while the repairs return it as a failed Result.
 * DNS lookups and cache flushes are bounded by the times in limits_.
 */
#include "platform/linux/agent.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "common/process.hpp"
#include "common/text.hpp"
#include "platform/linux/cups.hpp"
#include "platform/linux/machine.hpp"

namespace qrn::platform::linux_road {

namespace {

constexpr std::size_t kMaxJobsShown = 20;
constexpr std::size_t kMaxDrivers = 40;
// Jobs cancelled per queue in one repair; a queue with more is cleared by running it again.
constexpr std::size_t kMaxJobsCleared = 1000;

// The order of the tests sets the priority: a stopped queue is "stopped" even if it also refuses
// jobs, and a refusing one is "rejecting" even while it prints.
std::string queue_status(const CupsQueue& q) {
    if (q.state == 5) return "stopped";
    if (!q.accepting) return "rejecting";
    return q.state == 4 ? "printing" : "idle";
}

// Whether `host` resolves (IPv4, as the Windows check asks for A records) within `limit`. The
// lookup runs on a thread of its own that owns its state, so a resolver that never answers costs
// that thread until the resolver gives up, and never the caller.
bool resolves_within(const std::string& host, std::chrono::milliseconds limit) {
    // Shared with the thread because the caller may time out and return first; the promise must
    // still exist when a late lookup sets it. A future obtained from a promise does not block when
    // destroyed, unlike one from std::async.
    auto answer = std::make_shared<std::promise<bool>>();
    auto resolved = answer->get_future();
    std::thread([host, answer] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        if (found != nullptr) ::freeaddrinfo(found);
        answer->set_value(rc == 0);
    }).detach();
    // False means either that the lookup failed or that it took longer than the limit; the two are
    // not told apart.
    return resolved.wait_for(limit) == std::future_status::ready && resolved.get();
}

// The resolver's cache: systemd-resolved's or nscd's, where one runs.
std::string flush_resolver_cache(std::chrono::milliseconds limit) {
    struct Cache {
        const char* socket;
        const char* name;
        const char* program;
        std::vector<std::string> args;
    };
    const Cache caches[] = {
        {"/run/systemd/resolve/io.systemd.Resolve",
         "systemd-resolved",
         "resolvectl",
         {"flush-caches"}},
        {"/var/run/nscd/socket", "nscd", "nscd", {"--invalidate=hosts"}},
    };
    // The first cache whose socket exists settles the answer, even when its command fails; the
    // next one is tried only if the socket is absent. A path that cannot be examined counts as
    // absent, since the error code is not read.
    for (const auto& cache : caches) {
        std::error_code ec;
        if (!std::filesystem::exists(cache.socket, ec)) continue;
        ProcessOptions bounded;
        bounded.deadline = limit;
        bounded.max_output = 4096;
        auto run = run_process(cache.program, cache.args, bounded);
        if (!run) return std::string(cache.name) + ": " + run.error();
        if (run->exit_code != 0)
            return std::string(cache.name) + ": " + trim(utf8_lossy(run->err)).substr(0, 200);
        return std::string("flushed (") + cache.name + ")";
    }
    return "this system keeps no resolver cache";
}

}  // namespace

Json LinuxAgent::os_version(std::string_view app_version) {
    auto release = read_os_release();
    // Falls back from the pretty name to the plain name, and below to "Linux" when both are empty.
    auto system = release.pretty_name.empty() ? release.name : release.pretty_name;
    return Json{{"os", "linux"},
                {"arch", machine_arch()},
                {"windows_ver", nullptr},
                {"linux_ver", (system.empty() ? "Linux" : system) + ", kernel " + kernel_release()},
                {"appVersion", app_version},
                {"mutation", false},
                {"note", "Device identifier hash not included (PII-safe)"}};
}

// The answer has three shapes: a plain array when there are queues, an object with a note when
// there are none, and an object with the error when CUPS cannot be asked.
Json LinuxAgent::printers() {
    auto queues = cups_queues();
    if (!queues) return Json{{"error", queues.error()}, {"printers", Json::array()}};
    if (queues->empty()) return Json{{"printers", Json::array()}, {"note", "No printers returned"}};
    Json out = Json::array();
    for (const auto& q : *queues)
        out.push_back(Json{{"Name", q.name},
                           {"DriverName", q.make_and_model},
                           {"PortName", q.device_uri},
                           {"PrinterStatus", queue_status(q)},
                           {"Type", "Local"},
                           {"Shared", q.shared}});
    return out;
}

Json LinuxAgent::printer_drivers() {
    auto queues = cups_queues();
    if (!queues) return Json{{"error", queues.error()}, {"drivers", Json::array()}};
    // The drivers in use: each queue's make and model, once.
    std::vector<std::string> models;
    // Two queues with the same model give one entry, in the order the queues are listed. Queues
    // without a model are left out, and models past kMaxDrivers are dropped silently.
    for (const auto& q : *queues)
        if (!q.make_and_model.empty() && models.size() < kMaxDrivers &&
            std::ranges::find(models, q.make_and_model) == models.end())
            models.push_back(q.make_and_model);
    if (models.empty()) return Json{{"drivers", Json::array()}};
    Json out = Json::array();
    for (const auto& model : models)
        out.push_back(Json{{"Name", model},
                           {"Manufacturer", nullptr},
                           {"PrinterEnvironment", "CUPS"},
                           {"MajorVersion", nullptr},
                           {"MinorVersion", nullptr}});
    return out;
}

// "Running" is concluded from the scheduler having answered, not from a service state.
Json LinuxAgent::spooler() {
    if (auto answered = cups_scheduler_answers(); !answered)
        return Json{{"error", "no CUPS scheduler answers on this system: " + answered.error()},
                    {"status", "unknown"}};
    // How the scheduler is started is the service manager's to say, and is not asked here.
    return Json{{"name", "cups"}, {"status", "Running"}, {"startType", nullptr}};
}

Json LinuxAgent::print_queue() {
    auto queues = cups_queues();
    if (!queues) return Json{{"error", queues.error()}, {"mutation", false}};
    Json list = Json::array();
    for (const auto& q : *queues) {
        Json jobs = Json::array();
        // If a queue's jobs cannot be listed, the queue still appears, with an empty list and a
        // count of 0.
        if (auto listed = cups_jobs(q.name, kMaxJobsShown))
            for (const auto& job : *listed)
                jobs.push_back(Json{{"id", job.id},
                                    {"document", job.document},
                                    {"status", job.status},
                                    {"size", job.size}});
        // jobCount is the number of jobs listed, so it stops at kMaxJobsShown. It has to stay
        // ahead of "jobs" here: the entries are evaluated in order, and the last one moves the
        // array away.
        list.push_back(Json{{"name", q.name},
                            {"printerStatus", queue_status(q)},
                            {"jobCount", jobs.size()},
                            {"driverName", q.make_and_model},
                            {"portName", q.device_uri},
                            {"jobs", std::move(jobs)}});
    }
    return Json{{"printers", std::move(list)},
                {"mutation", false},
                {"note", "READ-ONLY queue snapshot; jobs are not cancelled"}};
}

// Can block for up to limits_.dns while the name is looked up. The route and the lookup are
// reported separately, so a machine with a route but no working DNS can be recognised.
Json LinuxAgent::network() {
    auto interface = default_route_interface();
    return Json{{"hasDefaultRoute", interface.has_value()},
                {"interfaceAlias", interface ? Json(*interface) : Json(nullptr)},
                {"dnsResolves", resolves_within(dns_check_host(), limits_.dns)},
                {"note", "No public IP or PII included"}};
}

// Does not restart the scheduler: it resumes the queues that are not ready and flushes the
// resolver cache. With every queue ready, resumedQueues is empty and the flush still runs.
Result<Json> LinuxAgent::restart_spooler() {
    auto queues = cups_queues();
    if (!queues) return fail("no CUPS scheduler answers on this system: " + queues.error());
    Json resumed = Json::array();
    for (const auto& q : *queues) {
        if (q.ready()) continue;
        // The first queue that cannot be resumed ends the repair with its error; queues resumed
        // before it stay resumed, and the cache is not flushed.
        QRN_TRY(resume_queue(q.name));
        resumed.push_back(q.name);
    }
    return Json{{"name", "cups"},
                {"status", "Running"},
                {"mutation", true},
                {"action", "restart_spooler"},
                {"resumedQueues", std::move(resumed)},
                {"resolverCache", flush_resolver_cache(limits_.resolver_flush)}};
}

// Best effort once the queues are known: a queue whose jobs cannot be listed is skipped, and a job
// that cannot be cancelled is just not counted. A result of 0 removed jobs can therefore mean
// empty queues or refused cancellations.
Result<Json> LinuxAgent::clear_print_queue() {
    auto queues = cups_queues();
    if (!queues) return fail("no CUPS scheduler answers on this system: " + queues.error());
    std::size_t removed = 0;
    for (const auto& q : *queues) {
        auto jobs = cups_jobs(q.name, kMaxJobsCleared);
        if (!jobs) continue;
        for (const auto& job : *jobs)
            if (cancel_cups_job(q.name, job.id)) ++removed;
    }
    return Json{{"removedJobs", removed}, {"mutation", true}, {"action", "clear_print_queue"}};
}

}  // namespace qrn::platform::linux_road
