#include "core/json_reader.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/utf8.h"

namespace quarn::json::detail {
namespace {

// Receives the parser's events and hands each value to the slot where it belongs: the
// document's root, the field that the last key named, or the next place of an array. Like the
// parser, it keeps its own stack, so no nesting can exhaust the thread's.
class Reader {
public:
    explicit Reader(Slot root) : root_(root) {}

    bool null() { return scalar({Scalar::Kind::null}); }
    bool boolean(bool value) { return scalar({Scalar::Kind::boolean, value ? 1u : 0u}); }
    // The magnitude of an integer written with a minus sign, at most 2^63, as the bits of its
    // negative value.
    bool negative(std::uint64_t magnitude) {
        return scalar({Scalar::Kind::negative, std::uint64_t{0} - magnitude});
    }
    bool natural(std::uint64_t value) { return scalar({Scalar::Kind::natural, value}); }
    bool other_number() { return scalar({Scalar::Kind::other_number}); }
    bool string(std::string_view value) { return scalar({Scalar::Kind::string, 0, value}); }
    bool start_container(bool object) { return open(object); }
    bool end_container() { return close(); }
    bool key(std::string_view key) {
        if (skipping_ > 0) return true;
        pending_ = frames_.back()->key(key);
        return pending_.has_value();
    }

private:
    // The slot of the value that begins now; none refuses the document.
    std::optional<Slot> next_slot() {
        if (frames_.empty()) return root_;
        if (pending_) return std::exchange(pending_, std::nullopt);
        return frames_.back()->element();
    }

    bool scalar(const Scalar& value) {
        if (skipping_ > 0) return true;
        const std::optional<Slot> slot = next_slot();
        if (!slot) return false;
        return slot->skips() || slot->scalar(slot->target, value);
    }

    bool open(bool object) {
        if (skipping_ > 0) {
            ++skipping_;
            return true;
        }
        const std::optional<Slot> slot = next_slot();
        if (!slot) return false;
        if (slot->skips()) {
            skipping_ = 1;
            return true;
        }
        // Only what the records read counts towards the limit; skipped values never reach here.
        if (frames_.size() == static_cast<std::size_t>(kMaxDepth)) return false;
        std::unique_ptr<Frame> frame = slot->open(slot->target, object);
        if (!frame) return false;
        frames_.push_back(std::move(frame));
        return true;
    }

    bool close() {
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        const bool whole = frames_.back()->close();
        frames_.pop_back();
        return whole;
    }

    Slot root_;
    std::vector<std::unique_ptr<Frame>> frames_;
    std::optional<Slot> pending_;  // the slot that the last key chose
    std::size_t skipping_ = 0;     // how deep inside a skipped value the parser is
};

// The bytes that a string holds as they stand: printable ASCII but the quotation mark and the
// reverse solidus. Everything else stops the fast scan and is looked at on its own.
constexpr std::array<bool, 256> kPlainStringByte = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
    return table;
}();

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A strict JSON parser (RFC 8259) that sends its events to the Reader as it goes; the first
// event that the Reader refuses ends it. It is iterative: the open arrays and objects are a
// stack of its own. Whitespace is exactly space, tab, line feed and carriage return, so a
// byte-order mark or a NUL byte is a stray byte like any other. Strings must be well-formed
// UTF-8 (ICU's U8_NEXT decides, which refuses overlong forms, surrogates and anything above
// U+10FFFF) and hold no control character unescaped; a \u escape of a surrogate must be a high
// one followed at once by an escaped low one. Numbers follow the grammar
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? and are never converted to floating point: an
// integer within 64 bits is reported with its value, anything else as an other number.
class Parser {
public:
    Parser(std::string_view bytes, Reader& reader)
        : p_(bytes.data()), end_(bytes.data() + bytes.size()), reader_(reader) {}

    bool run() {
        skip_whitespace();
        if (!value()) return false;
        while (!open_.empty()) {
            skip_whitespace();
            if (p_ == end_) return false;
            const bool object = open_.back();
            if (*p_ == (object ? '}' : ']')) {
                ++p_;
                open_.pop_back();
                first_ = false;
                if (!reader_.end_container()) return false;
                continue;
            }
            if (first_) {
                first_ = false;
            } else {
                if (*p_ != ',') return false;
                ++p_;
                skip_whitespace();
            }
            if (object) {
                std::string_view name;
                if (p_ == end_ || *p_ != '"' || !string(name) || !reader_.key(name)) return false;
                skip_whitespace();
                if (p_ == end_ || *p_ != ':') return false;
                ++p_;
                skip_whitespace();
            }
            if (!value()) return false;
        }
        skip_whitespace();
        return p_ == end_;
    }

private:
    void skip_whitespace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // One value from p_: a scalar whole, or the opening of an array or object.
    bool value() {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{':
            case '[': {
                const bool object = *p_ == '{';
                ++p_;
                open_.push_back(object);
                first_ = true;
                return reader_.start_container(object);
            }
            case '"': {
                std::string_view text;
                return string(text) && reader_.string(text);
            }
            case 't':
                return literal("true") && reader_.boolean(true);
            case 'f':
                return literal("false") && reader_.boolean(false);
            case 'n':
                return literal("null") && reader_.null();
            default:
                return number();
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::string_view(p_, word.size()) != word) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    bool number() {
        const bool minus = *p_ == '-';
        if (minus) ++p_;
        if (p_ == end_ || !is_digit(*p_)) return false;
        std::uint64_t value = 0;
        bool fits = true;
        if (*p_ == '0') {
            ++p_;
        } else {
            for (; p_ != end_ && is_digit(*p_); ++p_) {
                const auto digit = static_cast<std::uint64_t>(*p_ - '0');
                if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits = false;
                value = value * 10 + digit;
            }
        }
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (!digits()) return false;
            integer = false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return false;
            integer = false;
        }
        if (!integer || !fits) return reader_.other_number();
        if (!minus) return reader_.natural(value);
        if (value > std::uint64_t{1} << 63) return reader_.other_number();
        return reader_.negative(value);
    }

    // One or more digits.
    bool digits() {
        const char* start = p_;
        while (p_ != end_ && is_digit(*p_)) ++p_;
        return p_ != start;
    }

    // A string from its opening quotation mark at p_. The text is a view of the document when
    // the string holds no escape, else of the unescaped copy in text_; either stays valid up to
    // the next string.
    bool string(std::string_view& text) {
        ++p_;
        const char* run = p_;  // the start of the bytes not yet copied to text_
        bool escaped = false;
        for (;;) {
            while (p_ != end_ && kPlainStringByte[static_cast<unsigned char>(*p_)]) ++p_;
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                if (escaped) {
                    text_.append(run, p_);
                    text = text_;
                } else {
                    text = std::string_view(run, static_cast<std::size_t>(p_ - run));
                }
                ++p_;
                return true;
            }
            if (c == '\\') {
                if (!escaped) text_.clear();
                escaped = true;
                text_.append(run, p_);
                ++p_;
                if (!escape()) return false;
                run = p_;
                continue;
            }
            if (c < 0x20) return false;
            // The start of a multi-byte sequence, which must be whole and well-formed.
            const auto* s = reinterpret_cast<const std::uint8_t*>(p_);
            const auto length = static_cast<std::int32_t>(std::min<std::ptrdiff_t>(end_ - p_, 4));
            std::int32_t i = 0;
            UChar32 decoded;
            U8_NEXT(s, i, length, decoded);
            if (decoded < 0) return false;
            p_ += i;
        }
    }

    // The escape after a reverse solidus, appended to text_ as the character it stands for.
    bool escape() {
        if (p_ == end_) return false;
        const char c = *p_++;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                text_.push_back(c);
                return true;
            case 'b':
                text_.push_back('\b');
                return true;
            case 'f':
                text_.push_back('\f');
                return true;
            case 'n':
                text_.push_back('\n');
                return true;
            case 'r':
                text_.push_back('\r');
                return true;
            case 't':
                text_.push_back('\t');
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        const int unit = code_unit();
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
        if (unit < 0xD800 || unit > 0xDBFF) {
            append_utf8(text_, static_cast<char32_t>(unit));
            return true;
        }
        // A high surrogate: the low one must follow as the very next escape.
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
        p_ += 2;
        const int low = code_unit();
        if (low < 0xDC00 || low > 0xDFFF) return false;
        append_utf8(text_, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                               (static_cast<char32_t>(low) - 0xDC00));
        return true;
    }

    // Four hexadecimal digits of a \u escape; -1 when they are not.
    int code_unit() {
        if (end_ - p_ < 4) return -1;
        int unit = 0;
        for (int k = 0; k < 4; ++k) {
            const int digit = hex_value(*p_++);
            if (digit < 0) return -1;
            unit = unit * 16 + digit;
        }
        return unit;
    }

    const char* p_;
    const char* const end_;
    Reader& reader_;
    std::vector<bool> open_;  // the open arrays and objects, true for an object
    bool first_ = false;      // the innermost one was opened and holds nothing yet
    std::string text_;        // the unescaped text of the last string that held an escape
};

}  // namespace

bool parse(std::string_view bytes, Slot root) {
    Reader reader(root);
    return Parser(bytes, reader).run();
}

}  // namespace quarn::json::detail
