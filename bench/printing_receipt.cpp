// Receipt rendering throughput: the typical 10-item receipt (discounts, card, QR code) that the
// Node.js peer in peers/receipt encodes too. Run side by side with peers/receipt/compare.sh.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "printing/receipt.hpp"

namespace {

qrn::Json typical_document() {
    auto path =
        std::filesystem::path(__FILE__).parent_path() / "peers/receipt/typical_receipt.json";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return qrn::Json::parse(text.str());
}

// Rendering a parsed document: what print_receipt does per receipt after reading it.
void BM_RenderReceipt(benchmark::State& state) {
    auto receipt = qrn::OrderReceipt::from_json(typical_document());
    if (!receipt) {
        state.SkipWithError(receipt.error().c_str());
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = qrn::generate_receipt_content(80, *receipt);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["receipts_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes_per_receipt"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderReceipt);

// Reading the JSON document and rendering it, as the print_receipt command does.
void BM_ReadAndRenderReceipt(benchmark::State& state) {
    const auto document = typical_document();
    for (auto _ : state) {
        auto receipt = qrn::OrderReceipt::from_json(document);
        auto out = qrn::generate_receipt_content(80, *receipt);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["receipts_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadAndRenderReceipt);

}  // namespace

BENCHMARK_MAIN();
