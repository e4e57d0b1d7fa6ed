#include "common/process.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/process.hpp>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>
#include <utility>
#ifdef _WIN32
#include <boost/process/windows.hpp>
#endif

namespace qrn {

namespace bp = boost::process;

namespace {

// The program as the system would find it; a name without a slash is looked up on PATH.
Result<boost::filesystem::path> resolve(const std::string& program) {
    if (program.find('/') != std::string::npos) return boost::filesystem::path(program);
    auto found = bp::search_path(program);
    if (found.empty())
        return fail(std::make_error_code(std::errc::no_such_file_or_directory).message());
    return found;
}

bp::environment environment_for(const ProcessOptions& options) {
    bp::environment env = boost::this_process::environment();
    for (const auto& [name, value] : options.extra_env) env[name] = value;
    return env;
}

}  // namespace

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options) {
    auto exe = QRN_TRY(resolve(program));
    boost::asio::io_context io;
    std::future<std::string> out, err;
    try {
        auto start = [&](auto&&... extra) {
            return bp::child(exe, bp::args(args), bp::std_in<bp::null, bp::std_out> out,
                             bp::std_err > err, environment_for(options), io, extra...);
        };
#ifdef _WIN32
        bp::child child = options.hide_window ? start(bp::windows::create_no_window) : start();
#else
        bp::child child = start();
#endif
        io.run();  // drains both pipes until the child closes them
        child.wait();
        return ProcessOutput{out.get(), err.get(), child.exit_code()};
    } catch (const bp::process_error& e) {
        return fail(e.code().message());
    }
}

Result<void> start_detached(const std::string& program, const std::vector<std::string>& args,
                            const ProcessOptions& options) {
    auto exe = QRN_TRY(resolve(program));
    try {
        auto start = [&](auto&&... extra) {
            return std::make_shared<bp::child>(exe, bp::args(args), bp::std_in < bp::null,
                                               environment_for(options), extra...);
        };
#ifdef _WIN32
        auto child = options.hide_window ? start(bp::windows::create_no_window) : start();
#else
        auto child = start();
#endif
        std::thread([child] {
            std::error_code ec;
            child->wait(ec);
        }).detach();
        return {};
    } catch (const bp::process_error& e) {
        return fail(e.code().message());
    }
}

}  // namespace qrn
