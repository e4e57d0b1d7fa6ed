#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace qrn {

// The POSIX implementation, on posix_spawn: Boost.Process 1.74 reads past the end of shorter
// variables whenever an environment is edited, and both pipes are drained with poll() here.
namespace {

std::string errno_text(int code) { return std::make_error_code(std::errc(code)).message(); }

// The host's environment with the extra variables set (replacing same-named ones).
std::vector<std::string> environment_for(const ProcessOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : options.extra_env)
            if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
                replaced = true;
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [name, value] : options.extra_env) env.push_back(name + "=" + value);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
};

// Starts the program; pipes for standard output and error when given. Answers the pid.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    const ProcessOptions& options, Pipe* out, Pipe* err) {
    struct Actions {
        posix_spawn_file_actions_t value;
        Actions() { posix_spawn_file_actions_init(&value); }
        ~Actions() { posix_spawn_file_actions_destroy(&value); }
    } file_actions;
    auto& actions = file_actions.value;
    if (!options.working_dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.c_str(), O_RDONLY, 0);
    if (out) posix_spawn_file_actions_adddup2(&actions, out->fd[1], 1);
    if (err) posix_spawn_file_actions_adddup2(&actions, err->fd[1], 2);
    // The child gets its three standard streams and nothing else of the host's, whatever a
    // library opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    auto argv = pointers(argv_strings);
    auto env_strings = environment_for(options);
    auto envp = pointers(env_strings);

    // A name without a slash is looked up on the PATH of the host, as a shell would.
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    if (rc != 0) return fail(errno_text(rc));
    return pid;
}

Result<Pipe*> open_pipe(Pipe& p) {
    if (::pipe2(p.fd, O_CLOEXEC) != 0) return fail(errno_text(errno));
    return &p;
}

}  // namespace

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options) {
    Pipe out, err;
    QRN_TRY(open_pipe(out));
    QRN_TRY(open_pipe(err));
    pid_t pid = QRN_TRY(spawn(program, args, options, &out, &err));
    ::close(out.fd[1]);
    ::close(err.fd[1]);
    out.fd[1] = err.fd[1] = -1;

    ProcessOutput result;
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    char buffer[65536];
    const auto deadline = options.deadline
                              ? std::optional(std::chrono::steady_clock::now() + *options.deadline)
                              : std::nullopt;
    while (open_streams > 0) {
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // Only this child, which has not been reaped yet, so its pid is still its own.
                ::kill(pid, SIGKILL);
                result.timed_out = true;
                break;  // a grandchild may hold the pipes open; what came so far is the output
            }
            wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
        }
        int ready = ::poll(fds, 2, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                auto room = options.max_output - std::min(options.max_output, sinks[i]->size());
                sinks[i]->append(buffer, std::min(static_cast<std::size_t>(n), room));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;  // poll() skips negative descriptors
                --open_streams;
            }
        }
    }

    int status = 0;
    // A child that closed its streams may still run: the deadline holds for its end too.
    while (deadline && !result.timed_out) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return result;
        }
        if (std::chrono::steady_clock::now() >= *deadline) {
            ::kill(pid, SIGKILL);
            result.timed_out = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

Result<void> start_detached(const std::string& program, const std::vector<std::string>& args,
                            const ProcessOptions& options) {
    pid_t pid = QRN_TRY(spawn(program, args, options, nullptr, nullptr));
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

std::optional<std::string> take_environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    std::string out(value);
#ifdef _WIN32
    _putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
    return out;
}

}  // namespace qrn
