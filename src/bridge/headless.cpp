/*
 * Reads requests line by line, checks their shape and passes each valid one to the dispatcher as a
 * text call. Malformed requests are answered straight from the reading loop. Replies may come out
 * of request order, so the echoed id is what pairs them. A shared counter of open calls holds the
 * function back until the last reply is written.
 */
#include "bridge/headless.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/json.hpp"

namespace qrn {

namespace {

class InFlight {
  public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void done() {
        std::lock_guard lock(mutex_);
        if (--count_ == 0) idle_.notify_all();
    }
    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return count_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    long count_ = 0;
};

// The result's text goes into the line as it is: the same bytes as dumping {"id", "ok"} whole.
std::string reply_line(const Json& id, const Result<std::string>& result) {
    // Built as Json so that the error text is escaped properly.
    if (!result) {
        Json reply = Json::object();
        reply["id"] = id;
        reply["error"] = result.error();
        return dump_json(reply);
    }
    const std::string id_text = dump_json(id);
    std::string line;
    // The fixed pieces take 6 + 6 + 1 = 13 bytes, so 14 suffices: id 7 with result true reserves
    // 19 and uses 18.
    line.reserve(id_text.size() + result->size() + 14);
    line += "{\"id\":";
    line += id_text;
    line += ",\"ok\":";
    line += *result;
    line += '}';
    return line;
}

// An empty line still returns true, and a last line without a newline is delivered. Input "a\n\nb"
// gives "a", "", "b", then false.
bool read_line(std::FILE* input, std::string& line) {
    line.clear();
    int c;
    while ((c = std::fgetc(input)) != EOF) {
        if (c == '\n') return true;
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

}  // namespace

void serve_json_lines(Dispatcher& dispatcher, std::FILE* input,
                      const std::function<void(std::string_view)>& write_line) {
    // Shared with each callback, since the final done() may still be releasing the mutex when
    // wait_idle returns here.
    auto in_flight = std::make_shared<InFlight>();
    std::string line;
    while (read_line(input, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;

        auto parsed = parse_json(line);
        if (!parsed) {
            // No id could be read, so the reply carries null.
            write_line(reply_line(nullptr, fail("invalid request: " + parsed.error())));
            continue;
        }
        Json request = std::move(*parsed);
        if (!request.is_object()) {
            write_line(reply_line(
                nullptr, fail("invalid request: " + invalid_type(request, "a request object"))));
            continue;
        }
        Json id = request.contains("id") ? request["id"] : Json(nullptr);
        auto cmd = request.find("cmd");
        if (cmd == request.end()) {
            write_line(reply_line(id, fail("invalid request: missing field `cmd`")));
            continue;
        }
        if (!cmd->is_string()) {
            write_line(
                reply_line(id, fail("invalid request: `cmd`: " + invalid_type(*cmd, "a string"))));
            continue;
        }
        Json args = Json::object();
        // A null args counts as absent and leaves the empty object.
        if (auto a = request.find("args"); a != request.end() && !a->is_null()) {
            if (!a->is_object()) {
                write_line(reply_line(
                    id, fail("invalid request: `args`: " + invalid_type(*a, "an object"))));
                continue;
            }
            args = std::move(*a);
        }

        // Counted before dispatching, because the reply may arrive before dispatch_text returns.
        in_flight->add();
        dispatcher.dispatch_text(cmd->get<std::string>(), std::move(args), std::string(),
                                 [id, in_flight, &write_line](Result<std::string> result) {
                                     write_line(reply_line(id, result));
                                     in_flight->done();
                                 });
    }
    // The callbacks hold write_line by reference, so returning earlier could leave them with a
    // dangling one.
    in_flight->wait_idle();
}

}  // namespace qrn
