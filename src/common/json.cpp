/*
 * Turns JSON text into values, values into text, and type mismatches into the wording the readers
 * report. Parsing first scans the raw text for its depth, so text nested too deeply is refused
 * before the parser builds anything from it. Parser exceptions are caught here and come back as
 * Result errors.
 */
#include "common/json.hpp"

#include <cstdio>
#include <optional>

namespace qrn {

std::string describe_json(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::string:
            // dump_json() supplies the quotes and escapes, and does not throw on invalid UTF-8 as
            // a plain dump() would.
            return "string " + dump_json(value);
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned:
            // Parsed numbers without a minus sign arrive as unsigned, so 18446744073709551615 is
            // printed without wrapping to a negative.
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::object:
            return "map";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            return "discarded value";
    }
    return "value";
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// The position of the first bracket past the depth limit, outside strings; nullopt when the text
// stays within it. Malformed text is left to the parser, which words its own error.
std::optional<nlohmann::detail::position_t> too_deep_at(std::string_view text) {
    std::size_t depth = 0, line = 0, column = 0;
    bool in_string = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
        }
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // At a limit of 512 the 513th open bracket is reported. The position counts characters
            // already read, hence i + 1.
            if (++depth > kMaxJsonDepth) return nlohmann::detail::position_t{i + 1, column, line};
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closing bracket leaves depth at zero, where the unsigned counter would
            // otherwise wrap.
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
    try {
        // Thrown as the parser's own exception type, so the catch below words both kinds of
        // failure alike.
        if (auto at = too_deep_at(text))
            throw Json::parse_error::create(
                101, *at,
                "syntax error while parsing value - nesting deeper than " +
                    std::to_string(kMaxJsonDepth) + " levels",
                nullptr);
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

// The reader keeps a pointer to value, not a copy, so value must outlive it.
Result<ObjectReader> ObjectReader::open(const Json& value, std::string_view what) {
    if (!value.is_object()) return fail(invalid_type(value, what));
    return ObjectReader(value);
}

// Gives an array of numbers: the bytes 0x1B 0x40 become [27,64].
Json bytes_to_json(const std::vector<std::uint8_t>& bytes) {
    Json out = Json::array();
    for (auto b : bytes) out.push_back(b);
    return out;
}

}  // namespace qrn
