#pragma once

// JSON with insertion-ordered objects, and a reader that turns JSON values into typed values
// with the exact type-error texts the page sees ("invalid type: string \"abc\", expected u16").

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/result.hpp"

namespace qrn {

using Json = nlohmann::ordered_json;

// Short description of a JSON value for error texts: `string "abc"`, "integer `5`", "map", ...
std::string describe_json(const Json& value);

// "invalid type: <describe>, expected <expected>"
std::string invalid_type(const Json& value, std::string_view expected);

// Compact JSON text; invalid UTF-8 inside strings is replaced rather than thrown on.
std::string dump_json(const Json& value);

// Deepest nesting of arrays and objects the host reads from outside. No real message comes near
// it, and values nested without bound would exhaust the stack when copied, dumped or destroyed.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses JSON text; the error is the parser's own message, also for text nested deeper than
// kMaxJsonDepth.
Result<Json> parse_json(std::string_view text);

template <class T>
struct JsonRead;  // specialise for records, or give the record a static from_json(const Json&)

template <class T>
concept HasFromJson = requires(const Json& j) {
    { T::from_json(j) } -> std::same_as<Result<T>>;
};

namespace detail {
template <class T>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return "i32";
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return "i64";
    else
        return "integer";
}

template <class T>
Result<T> read_integer(const Json& j) {
    constexpr auto name = int_name<T>();
    if (j.is_number_unsigned()) {
        auto v = j.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return fail("invalid value: integer `" + std::to_string(v) + "`, expected " +
                        std::string(name));
        return static_cast<T>(v);
    }
    if (j.is_number_integer()) {
        auto v = j.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
                return fail("invalid value: integer `" + std::to_string(v) + "`, expected " +
                            std::string(name));
        } else {
            if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return fail("invalid value: integer `" + std::to_string(v) + "`, expected " +
                            std::string(name));
        }
        return static_cast<T>(v);
    }
    return fail(invalid_type(j, name));
}
}  // namespace detail

// Reads a JSON value as T. Supported: std::string, bool, fixed-width integers, double,
// std::vector<std::uint8_t> (byte array), std::vector<T>, Json (any value), records.
template <class T>
Result<T> read_json(const Json& j) {
    if constexpr (std::is_same_v<T, Json>) {
        return j;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!j.is_string()) return fail(invalid_type(j, "a string"));
        return j.get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!j.is_boolean()) return fail(invalid_type(j, "a boolean"));
        return j.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        return detail::read_integer<T>(j);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!j.is_number()) return fail(invalid_type(j, "f64"));
        return j.get<double>();
    } else if constexpr (HasFromJson<T>) {
        return T::from_json(j);
    } else if constexpr (requires { JsonRead<T>::read(j); }) {
        return JsonRead<T>::read(j);
    } else {
        // std::vector<E> (a byte array is std::vector<std::uint8_t>)
        using E = typename T::value_type;
        if (!j.is_array()) return fail(invalid_type(j, "a sequence"));
        T out;
        out.reserve(j.size());
        for (const auto& element : j) out.push_back(QRN_TRY(read_json<E>(element)));
        return out;
    }
}

// Reads the fields of a record, with serde-like texts ("missing field `name`").
class ObjectReader {
  public:
    // Fails with "invalid type: ..., expected <what>" when `value` is not an object.
    static Result<ObjectReader> open(const Json& value, std::string_view what);

    template <class T>
    Result<T> required(std::string_view key) const {
        auto it = object_->find(std::string(key));
        if (it == object_->end()) return fail("missing field `" + std::string(key) + "`");
        return read_json<T>(*it);
    }

    // Absent or null gives std::nullopt.
    template <class T>
    Result<std::optional<T>> optional(std::string_view key) const {
        auto it = object_->find(std::string(key));
        if (it == object_->end() || it->is_null()) return std::optional<T>{};
        return std::optional<T>(QRN_TRY(read_json<T>(*it)));
    }

    // Absent or null gives the default.
    template <class T>
    Result<T> or_default(std::string_view key, T fallback = T{}) const {
        auto v = QRN_TRY(optional<T>(key));
        return v ? std::move(*v) : std::move(fallback);
    }

    // Absent gives the default; a value that is there, null included, must be a T.
    template <class T>
    Result<T> if_present(std::string_view key, T fallback = T{}) const {
        auto it = object_->find(std::string(key));
        if (it == object_->end()) return fallback;
        return read_json<T>(*it);
    }

    const Json& object() const { return *object_; }

  private:
    explicit ObjectReader(const Json& object) : object_(&object) {}
    const Json* object_;
};

// A byte stream for a printer or a device.
using Bytes = std::vector<std::uint8_t>;

Json bytes_to_json(const std::vector<std::uint8_t>& bytes);

}  // namespace qrn
