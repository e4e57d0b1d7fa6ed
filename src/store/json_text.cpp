#include "store/json_text.hpp"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/json.hpp"
#include "common/text.hpp"

namespace qrn::store::json_text {

namespace {

// Strings are scanned eight bytes at a time: one word test tells whether any of them needs a
// closer look. Stored payloads are JSON themselves, so quotes come every few bytes and the
// escaping itself must stay cheap too.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = kOnes * 0x80;

std::uint64_t word_at(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
// Nonzero when some byte of `w` is below `n` (exact for n up to 0x80).
constexpr std::uint64_t byte_below(std::uint64_t w, std::uint64_t n) {
    return (w - kOnes * n) & ~w & kHighs;
}
constexpr std::uint64_t byte_is(std::uint64_t w, unsigned char c) {
    return byte_below(w ^ (kOnes * c), 1);
}
constexpr bool must_escape(std::uint64_t w) {
    return (byte_below(w, 0x20) | byte_is(w, '"') | byte_is(w, '\\')) != 0;
}

// How the dumper writes each byte inside a string (non-ASCII output allowed): as it is (0), as
// a backslash and its letter (1), or as \u00XX (2).
constexpr std::array<unsigned char, 256> kEscape = [] {
    std::array<unsigned char, 256> kind{};
    for (int c = 0; c < 0x20; ++c) kind[c] = 2;
    for (unsigned char c : {'\b', '\t', '\n', '\f', '\r', '"', '\\'}) kind[c] = 1;
    return kind;
}();
// The byte itself, or the letter that follows its backslash.
constexpr std::array<char, 256> kShort = [] {
    std::array<char, 256> letter{};
    for (int c = 0; c < 256; ++c) letter[c] = static_cast<char>(c);
    letter['\b'] = 'b';
    letter['\t'] = 't';
    letter['\n'] = 'n';
    letter['\f'] = 'f';
    letter['\r'] = 'r';
    return letter;
}();

}  // namespace

void append_string(std::string& out, std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    // Broken UTF-8 is replaced the way the dumper does it, so leave that (rare) text to it.
    std::size_t ascii = 0;
    while (ascii + 8 <= n && (word_at(p + ascii) & kHighs) == 0) ascii += 8;
    while (ascii < n && static_cast<unsigned char>(p[ascii]) < 0x80) ++ascii;
    if (ascii < n && !is_valid_utf8(text.substr(ascii))) {
        out += dump_json(Json(text));
        return;
    }
    out.push_back('"');
    // Each pass has room for the rest written two bytes a byte, and stops after the first byte
    // that needs six (\u00XX: rare), so the buffer is never sized for the worst case.
    for (std::size_t i = 0; i < n;) {
        const std::size_t start = out.size();
        out.resize_and_overwrite(start + 2 * (n - i) + 6, [&](char* buf, std::size_t) {
            char* o = buf + start;
            while (i < n) {
                while (i + 8 <= n && !must_escape(word_at(p + i))) {
                    std::memcpy(o, p + i, 8);
                    o += 8;
                    i += 8;
                }
                for (const std::size_t stop = std::min(n, i + 8); i < stop; ++i) {
                    const auto c = static_cast<unsigned char>(p[i]);
                    if (kEscape[c] == 2) {
                        static constexpr char kHex[] = "0123456789abcdef";
                        std::memcpy(o, "\\u00", 4);
                        o[4] = kHex[c >> 4];
                        o[5] = kHex[c & 0xF];
                        ++i;
                        return static_cast<std::size_t>(o + 6 - buf);
                    }
                    // Without a branch: a kept byte overwrites the backslash and takes one place.
                    o[0] = '\\';
                    o[kEscape[c]] = kShort[c];
                    o += kEscape[c] + 1;
                }
            }
            return static_cast<std::size_t>(o - buf);
        });
    }
    out.push_back('"');
}

void append_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The dumper's own shortest round-trip form (Grisu2 with its exponent rules), so the digits
    // match exactly.
    std::array<char, 64> buf;
    char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), value);
    out.append(buf.data(), static_cast<std::size_t>(end - buf.data()));
}

void append_integer(std::string& out, std::int64_t value) {
    std::array<char, 24> buf;
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    out.append(buf.data(), static_cast<std::size_t>(end - buf.data()));
}

void append_unsigned(std::string& out, std::uint64_t value) {
    std::array<char, 24> buf;
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    out.append(buf.data(), static_cast<std::size_t>(end - buf.data()));
}

namespace {

// The item's keys, and as written (with the comma before all but the first).
constexpr std::array<std::string_view, 10> kItemKeyTexts = {"\"product_id\":",
                                                            ",\"quantity\":",
                                                            ",\"notes\":",
                                                            ",\"modifications\":",
                                                            ",\"product_name\":",
                                                            ",\"unit_price\":",
                                                            ",\"line_total\":",
                                                            ",\"pizza_ingredients\":",
                                                            ",\"customized_inventory_items\":",
                                                            ",\"removed_inventory_items\":"};
enum Field : int {
    kProductId,
    kQuantity,
    kNotes,
    kModifications,
    kProductName,
    kUnitPrice,
    kLineTotal,
    kFirstCarried,  // the three last fields hold any JSON, carried through unchanged
};

// Parser events in, the host's item text out. Any event the host's own shape does not allow
// stops the parse (the caller falls back to the general road). The parser hands numbers over as
// their text, read here the way the document parser reads them.
class ItemsWriter : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ItemsWriter> {
  public:
    explicit ItemsWriter(std::string& out) : out_(out) {}

    bool Null() {
        if (!begin_value(Kind::Null)) return false;
        out_ += "null";
        return true;
    }
    bool Bool(bool value) {
        if (!begin_value(Kind::Other)) return false;
        out_ += value ? "true" : "false";
        return true;
    }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const char* end = text + length;
        if (std::find_first_of(text, end, kFloatMarks.begin(), kFloatMarks.end()) != end) {
            double value = 0;
            // Out of range: the document parser's inf or zero is left to it.
            if (std::from_chars(text, end, value).ec != std::errc()) return false;
            if (!begin_value(Kind::Float)) return false;
            append_float(out_, value);
        } else if (*text == '-') {
            std::int64_t value = 0;
            if (std::from_chars(text, end, value).ec != std::errc()) return false;
            if (!begin_value(Kind::Other)) return false;
            append_integer(out_, value);
        } else {
            std::uint64_t value = 0;
            if (std::from_chars(text, end, value).ec != std::errc()) return false;
            if (!begin_value(value <= std::numeric_limits<std::uint32_t>::max()
                                 ? Kind::SmallUnsigned
                                 : Kind::Other))
                return false;
            append_unsigned(out_, value);
        }
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        std::string_view value(text, length);
        if (!begin_value(Kind::String) || !valid_text(value)) return false;
        append_string(out_, value);
        return true;
    }
    bool StartObject() {
        if (!begin_value(Kind::Object)) return false;
        out_.push_back('{');
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        std::string_view name(text, length);
        Frame& frame = frames_.back();
        if (frame.scope == Scope::Item) {
            if (field_ >= static_cast<int>(kItemKeys.size()) || name != kItemKeys[field_])
                return false;
            pending_ = field_++;
            out_ += kItemKeyTexts[pending_];
            return true;
        }
        // A repeated key would collapse into one when parsed as a document: not the same text.
        if (!valid_text(name)) return false;
        for (std::size_t k = frame.keys_from; k < keys_used_; ++k)
            if (keys_[k] == name) return false;
        if (keys_used_ == keys_.size()) keys_.emplace_back();
        keys_[keys_used_++].assign(name);
        if (!frame.first) out_.push_back(',');
        frame.first = false;
        append_string(out_, name);
        out_.push_back(':');
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        if (frames_.back().scope == Scope::Item && field_ != static_cast<int>(kItemKeys.size()))
            return false;
        keys_used_ = frames_.back().keys_from;
        frames_.pop_back();
        out_.push_back('}');
        return true;
    }
    bool StartArray() {
        if (!begin_value(Kind::Array)) return false;
        out_.push_back('[');
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        frames_.pop_back();
        out_.push_back(']');
        return true;
    }

  private:
    enum class Kind { Null, String, SmallUnsigned, Float, Object, Array, Other };
    enum class Scope { Items, Item, Modifications, Carried };
    struct Frame {
        Scope scope;
        bool array;
        bool first = true;
        std::size_t keys_from = 0;  // where this object's keys start in `keys_`
    };

    static constexpr std::string_view kFloatMarks = ".eE";

    // The document parser takes only well-formed UTF-8 (no surrogate code points either), which
    // this parser does not check after decoding an escape.
    static bool valid_text(std::string_view text) {
        for (char c : text)
            if (static_cast<unsigned char>(c) >= 0x80) return is_valid_utf8(text);
        return true;
    }

    // Checks that a value of this kind may stand here, writes the comma before it and opens the
    // frame of a container.
    bool begin_value(Kind kind) {
        if (frames_.empty()) return kind == Kind::Array && open(Scope::Items, kind);
        Frame& frame = frames_.back();
        switch (frame.scope) {
            case Scope::Items:
                if (kind != Kind::Object) return false;
                comma(frame);
                field_ = 0;
                return open(Scope::Item, kind);
            case Scope::Modifications:
                if (kind != Kind::String) return false;
                comma(frame);
                return true;
            case Scope::Carried:
                // In an object the key has written the comma already.
                if (frame.array) comma(frame);
                if (kind == Kind::Object || kind == Kind::Array) return open(Scope::Carried, kind);
                return true;
            case Scope::Item:
                break;
        }
        // A field's value inside an item; its key was written already.
        switch (pending_) {
            case kProductId:
                return kind == Kind::String;
            case kQuantity:
                return kind == Kind::SmallUnsigned;
            case kNotes:
            case kProductName:
                return kind == Kind::Null || kind == Kind::String;
            case kModifications:
                return kind == Kind::Array && open(Scope::Modifications, kind);
            case kUnitPrice:
            case kLineTotal:
                return kind == Kind::Null || kind == Kind::Float;
            default:
                if (kind == Kind::Object || kind == Kind::Array) return open(Scope::Carried, kind);
                return true;
        }
    }

    void comma(Frame& frame) {
        if (!frame.first) out_.push_back(',');
        frame.first = false;
    }

    // Deeper text takes the general road, whose parser refuses it with its own error.
    bool open(Scope scope, Kind kind) {
        if (frames_.size() >= kMaxJsonDepth) return false;
        frames_.push_back(Frame{scope, kind == Kind::Array, true, keys_used_});
        return true;
    }

    std::string& out_;
    std::vector<Frame> frames_;
    std::vector<std::string> keys_;  // keys of the carried objects now open, innermost last
    std::size_t keys_used_ = 0;
    int field_ = 0;    // index of the next key expected in the current item
    int pending_ = 0;  // the item field whose value comes next
};

}  // namespace

bool append_canonical_items(std::string& out, std::string_view items_text) {
    // The parser below reads a NUL as the end of its input; the document parser does not.
    if (items_text.find('\0') != std::string_view::npos) return false;
    ItemsWriter writer(out);
    rapidjson::MemoryStream stream(items_text.data(), items_text.size());
    rapidjson::Reader reader;
    // Iterative, so that deeply nested carried values cannot exhaust the stack.
    constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag |
                                rapidjson::kParseNumbersAsStringsFlag |
                                rapidjson::kParseIterativeFlag;
    return !reader.Parse<kFlags>(stream, writer).IsError();
}

}  // namespace qrn::store::json_text
