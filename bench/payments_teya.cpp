// Teya cloud payments against loopback identity and payment services.
//
//   call/<case>   wall time of one command through the bridge (token already cached), beside
//                 the same HTTP exchange made with a bare libcurl request (the peer: what the
//                 server's answer costs anyway). host_p50_us / host_p99_us are the command's
//                 median and p99 minus the bare request's: the host's own time per call.
//   burst         50 teya_create_payment calls dispatched at once for one client ID on the
//                 host's blocking pool, the identity service answering in 20 ms: token
//                 requests sent (the cache should make it a handful, not 50).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "common/http_client.hpp"
#include "payments/teya.hpp"
#include "support/http_server.hpp"

namespace {

using namespace qrn;
using Clock = std::chrono::steady_clock;

// Samples per command in one benchmark iteration; enough that four of them lie above the p99 pick.
constexpr int kSamples = 400;

// The two loopback servers a benchmark talks to. Declared first in each benchmark, they are
// destroyed last, after the dispatcher and runtime that call them.
struct Services {
    test::LoopbackHttpServer identity{[](const test::HttpRequest&) {
        // The delay keeps the first token request open long enough for other calls of a burst to
        // arrive before any token exists.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return test::HttpResponse{200, R"({"access_token":"tok","expires_in":3600})"};
    }};
    test::LoopbackHttpServer api{[](const test::HttpRequest& r) {
        // Only the v1 path of a "missing" payment gives 404. The same ID under v3 falls through to
        // the 200 below, as does a create, since the method is not looked at.
        if (r.target.starts_with("/poslink/v1/payment-requests/missing"))
            return test::HttpResponse{404, R"({"error":"not found"})"};
        return test::HttpResponse{
            200, R"({"id":"pr-1","state":"IN_PROGRESS","requested_amount":{"amount":1250,)"
                 R"("currency":"GBP","tip":0},"terminal_id":"term-1"})"};
    }};
};

// Nearest-rank percentile on a sorted copy, so the caller's samples keep their order. With 400
// samples, p50 picks index 200 and p99 picks int(395.01 + 0.5) = 395. The vector must not be
// empty, because size() - 1 would wrap.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// Times each call on its own, in microseconds, so that percentiles can be taken; a total over the
// loop would hide the slow calls.
template <class F>
std::vector<double> sample_us(F&& f) {
    std::vector<double> out;
    out.reserve(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        auto start = Clock::now();
        f();
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return out;
}

// Create and GetV1 cost one exchange with the payment service. GetV3 costs two: a 404 from v1,
// then the v3 request.
enum class Case { Create, GetV1, GetV3 };

// Measures the command and the bare requests against the same servers in the same iteration, so
// their difference leaves out what the exchange itself costs.
void BM_Call(benchmark::State& state, Case which) {
    Services services;
    Runtime runtime{1, 2};
    StateRegistry states;
    states.manage(std::make_shared<payments::TeyaState>(
        payments::TeyaSettings{services.identity.base_url(), services.identity.base_url(), "-"}));
    Dispatcher dispatcher{command_table(), states, runtime};

    const std::string base = services.api.base_url();
    Json create_args = {
        {"accessToken", ""},          {"baseUrl", base},     {"storeId", "store-1"},
        {"terminalId", "term-1"},     {"amountMinor", 1250}, {"currency", "GBP"},
        {"merchantReference", "o-1"}, {"clientId", "cid"},   {"clientSecret", "secret"}};
    std::string id = which == Case::GetV3 ? "missing-1" : "pr-1";
    Json get_args = {{"accessToken", ""},
                     {"baseUrl", base},
                     {"paymentRequestId", id},
                     {"clientId", "cid"},
                     {"clientSecret", "secret"}};
    // call_inline keeps the hop to the blocking pool out of the measured time.
    auto command = [&] {
        auto r = which == Case::Create ? dispatcher.call_inline("teya_create_payment", create_args)
                                       : dispatcher.call_inline("teya_get_payment", get_args);
        if (!r) state.SkipWithError(r.error().c_str());
    };
    // The peer: the same exchange as bare libcurl requests, one per request the command sends.
    auto bare = [&] {
        // Carries no token, which the loopback service does not check. Replies are dropped because
        // only the elapsed time matters.
        http::Request request;
        if (which == Case::Create) {
            request.method = "POST";
            request.url = base + "/poslink/v3/payment-requests";
            request.body = create_args.dump();
            request.headers = {{"Content-Type", "application/json"}};
        } else {
            request.url = base + "/poslink/v1/payment-requests/" + id;
        }
        (void)http::perform(request);
        // Repeats the lookup under v3 so that the peer also pays for two exchanges; otherwise the
        // second one would be counted as host time.
        if (which == Case::GetV3) {
            request.url = base + "/poslink/v3/payment-requests/" + id;
            (void)http::perform(request);
        }
    };
    // Without this call the first sample would include the identity service's 20 ms. An error here
    // also keeps the loop below from running.
    command();  // fetches and caches the token
    for (auto _ : state) {
        auto host = sample_us(command);
        auto peer = sample_us(bare);
        double peer_p50 = percentile(peer, 0.5);
        // Manual time is in seconds, so a median of 250 us is reported as 0.00025. The reported
        // time is thus one typical call, not the whole batch of 400.
        state.SetIterationTime(percentile(host, 0.5) / 1e6);
        state.counters["cmd_p50_us"] = percentile(host, 0.5);
        state.counters["cmd_p99_us"] = percentile(host, 0.99);
        state.counters["bare_p50_us"] = peer_p50;
        state.counters["bare_p99_us"] = percentile(peer, 0.99);
        // A difference of two percentiles, not a percentile of paired differences: 310 us against
        // 250 us gives 60. Noise can push it below zero when the two are close.
        state.counters["host_p50_us"] = percentile(host, 0.5) - peer_p50;
        state.counters["host_p99_us"] = percentile(host, 0.99) - percentile(peer, 0.99);
    }
}

// Builds servers, state and runtime anew in each iteration, so every burst starts without a token
// and with a request count of zero. The clock starts only after this setup.
void BM_Burst(benchmark::State& state) {
    for (auto _ : state) {
        Services services;
        Runtime runtime;  // the host's own pool size
        StateRegistry states;
        states.manage(std::make_shared<payments::TeyaState>(payments::TeyaSettings{
            services.identity.base_url(), services.identity.base_url(), "-"}));
        Dispatcher dispatcher{command_table(), states, runtime};
        Json args = {{"accessToken", ""},          {"baseUrl", services.api.base_url()},
                     {"storeId", "store-1"},       {"terminalId", "term-1"},
                     {"amountMinor", 1250},        {"currency", "GBP"},
                     {"merchantReference", "o-1"}, {"clientId", "cid"},
                     {"clientSecret", "secret"}};
        constexpr int kCalls = 50;
        std::mutex mutex;
        std::condition_variable done;
        int finished = 0, failed = 0;
        auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i)
            dispatcher.dispatch("teya_create_payment", args, {}, [&](Result<Json> r) {
                // Replies can arrive on several pool threads at once, so both counters are changed
                // under the lock.
                std::lock_guard lock(mutex);
                ++finished;
                if (!r) ++failed;
                // Notifying while the lock is held keeps the waiter from returning and destroying
                // the condition variable before this call is done with it.
                done.notify_one();
            });
        std::unique_lock lock(mutex);
        // The callbacks refer to locals of this iteration, so it must not end before all 50 have
        // run. The predicate also covers replies that came before the wait began.
        done.wait(lock, [&] { return finished == kCalls; });
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // Read after the last reply, when the burst can send no more token requests.
        state.counters["token_requests"] = static_cast<double>(services.identity.request_count());
        state.counters["payments"] = kCalls;
        state.counters["failed"] = failed;
    }
}

}  // namespace

// One iteration is enough because it takes its own 400 samples; each repetition sets up new
// servers and fetches a new token.
BENCHMARK_CAPTURE(BM_Call, create, Case::Create)->Iterations(1)->Repetitions(3)->UseManualTime();
BENCHMARK_CAPTURE(BM_Call, get_v1, Case::GetV1)->Iterations(1)->Repetitions(3)->UseManualTime();
BENCHMARK_CAPTURE(BM_Call, get_v1_404_then_v3, Case::GetV3)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime();
BENCHMARK(BM_Burst)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
