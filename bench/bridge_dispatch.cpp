// Command dispatch inside the process: name lookup, argument reading and the body, with and
// without the hop to the blocking pool and back.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "bridge/dispatcher.hpp"

using namespace qrn;

static void BM_GetAppVersionInline(benchmark::State& state) {
    Runtime runtime(1, 1);
    StateRegistry states;
    Dispatcher dispatcher(command_table(), states, runtime);
    const Json args = Json::object();
    for (auto _ : state) {
        auto r = dispatcher.call_inline("get_app_version", args);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetAppVersionInline);

// The full path a page call takes: dispatch, a task on the blocking pool, the reply callback.
static void BM_GetAppVersionDispatched(benchmark::State& state) {
    Runtime runtime(1, 1);
    StateRegistry states;
    Dispatcher dispatcher(command_table(), states, runtime);
    const int batch = 256;
    for (auto _ : state) {
        std::mutex m;
        std::condition_variable cv;
        int left = batch;
        for (int i = 0; i < batch; ++i)
            dispatcher.dispatch("get_app_version", Json::object(), "", [&](Result<Json> r) {
                benchmark::DoNotOptimize(r);
                std::lock_guard lock(m);
                if (--left == 0) cv.notify_one();
            });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return left == 0; });
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_GetAppVersionDispatched)->UseRealTime();

BENCHMARK_MAIN();
