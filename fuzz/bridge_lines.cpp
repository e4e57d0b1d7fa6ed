// Request lines of the headless bridge, with every argument type the command table reads: each
// type has a command of its own that reads `value` (and `maybe` as an optional), and a record
// that reads must write JSON that reads back to the same record.

#include <cstdio>
#include <string>

#include "bridge/dispatcher.hpp"
#include "bridge/headless.hpp"
#include "fuzz_target.hpp"
#include "printing/labels.hpp"
#include "printing/receipt.hpp"
#include "store/orders.hpp"
#include "store/reservations.hpp"

using namespace qrn;

namespace {

template <class T>
Json written(const T& value) {
    if constexpr (requires { value.to_json(); })
        return value.to_json();
    else
        return Json(value);
}

template <class T>
Result<Json> read_back(Call& c) {
    (void)QRN_TRY(c.optional_arg<T>("maybe"));
    auto value = QRN_TRY(c.arg<T>("value"));
    if constexpr (
        requires { value.to_json(); } || !requires { T::from_json(Json()); }) {
        Json out = written(value);
        auto again = read_json<T>(out);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(written(*again) == out);
        return out;
    } else {
        return Json(nullptr);  // records the host only reads
    }
}

const Command kTable[] = {
    {"text", RunOn::MainThread, read_back<std::string>},
    {"flag", RunOn::MainThread, read_back<bool>},
    {"u16", RunOn::MainThread, read_back<std::uint16_t>},
    {"u32", RunOn::MainThread, read_back<std::uint32_t>},
    {"i64", RunOn::MainThread, read_back<std::int64_t>},
    {"json", RunOn::MainThread, read_back<Json>},
    {"order", RunOn::MainThread, read_back<store::Order>},
    {"reservation", RunOn::MainThread, read_back<store::Reservation>},
    {"label", RunOn::MainThread, read_back<LabelData>},
    {"receipt", RunOn::MainThread, read_back<OrderReceipt>},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Runtime runtime(1, 1);
    StateRegistry states;
    Dispatcher dispatcher(kTable, states, runtime);
    if (size == 0) return 0;
    std::string input(fuzz_text(data, size));
    std::FILE* in = fmemopen(input.data(), input.size(), "r");
    if (in == nullptr) return 0;
    serve_json_lines(dispatcher, in, [](std::string_view line) {
        // Every reply is one line of JSON with the request's id and exactly one outcome.
        FUZZ_CHECK(line.find('\n') == std::string_view::npos);
        auto reply = parse_json(line);
        FUZZ_CHECK(reply.has_value() && reply->is_object() && reply->contains("id"));
        FUZZ_CHECK(reply->contains("ok") != reply->contains("error"));
    });
    std::fclose(in);
    return 0;
}
