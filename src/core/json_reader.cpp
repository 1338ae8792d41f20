#include "core/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace quarn::json::detail {
namespace {

// Receives nlohmann-json's parse events and hands each value to the slot where it belongs: the
// document's root, the field that the last key named, or the next place of an array. The parser
// checks the syntax, the escapes (lone surrogates included) and the UTF-8 of every string; it is
// iterative, and so is this reader, so no nesting can exhaust the stack.
class Reader {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    explicit Reader(Slot root) : root_(root) {}

    bool null() { return scalar({Scalar::Kind::null}); }
    bool boolean(bool value) { return scalar({Scalar::Kind::boolean, value ? 1u : 0u}); }
    bool number_integer(number_integer_t value) {
        // The parser reports an integer lexeme as signed only when it carries a minus sign.
        return scalar({Scalar::Kind::negative, static_cast<std::uint64_t>(value)});
    }
    bool number_unsigned(number_unsigned_t value) { return scalar({Scalar::Kind::natural, value}); }
    bool number_float(number_float_t, const string_t&) {
        return scalar({Scalar::Kind::other_number});
    }
    bool string(string_t& value) { return scalar({Scalar::Kind::string, 0, &value}); }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return open(/*object=*/true); }
    bool start_array(std::size_t) { return open(/*object=*/false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& key) {
        if (skipping_ > 0) return true;
        pending_ = frames_.back()->key(key);
        return pending_.has_value();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        // The parser's one out-of-range error: a number that reads as an infinite double.
        number_out_of_range_ = error.id == kNumberOverflow;
        return false;
    }

    bool number_out_of_range() const { return number_out_of_range_; }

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

    static constexpr int kNumberOverflow = 406;

    Slot root_;
    bool number_out_of_range_ = false;
    std::vector<std::unique_ptr<Frame>> frames_;
    std::optional<Slot> pending_;  // the slot that the last key chose
    std::size_t skipping_ = 0;     // how deep inside a skipped value the parser is
};

bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether the token is one number by JSON's grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view s) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        return i > start;
    };
    if (i < s.size() && s[i] == '-') ++i;
    if (i < s.size() && s[i] == '0') {
        ++i;
    } else if (i < s.size() && s[i] >= '1' && s[i] <= '9') {
        digits();
    } else {
        return false;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == s.size();
}

// Whether a JSON number's magnitude is beyond the largest double, so that it would read as
// infinite. from_chars says "out of range" for a number too small for a double as well (which
// the parser reads as 0, and which needs no taming); the two are told apart by the power of ten
// of the number's first significant digit.
bool overflows_double(std::string_view s) {
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc::result_out_of_range || end != s.data() + s.size()) return false;
    std::size_t i = s.starts_with('-') ? 1 : 0;
    std::int64_t magnitude = 0;  // the power of ten of the first significant digit
    bool significant = false;
    std::int64_t integer_digits = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) {
        if (significant || s[i] != '0') {
            significant = true;
            ++integer_digits;
        }
    }
    if (significant) magnitude = integer_digits - 1;
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && is_digit(s[i]); ++i) {
            if (!significant) {
                --magnitude;
                if (s[i] != '0') significant = true;
            }
        }
    }
    if (!significant) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool negative = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::int64_t exponent = 0;
        for (; i < s.size(); ++i) {
            // Far beyond any double either way; saturated so that it cannot wrap.
            exponent = std::min<std::int64_t>(exponent * 10 + (s[i] - '0'), 1'000'000'000);
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude > 0;
}

}  // namespace

Outcome parse(std::string_view bytes, Slot root) {
    // The parser would skip a byte-order mark, and it takes a NUL byte for the end of the input,
    // so that "{}\0garbage" would read. Neither may stand in a JSON text, so both refuse here.
    // Nothing else needs checking before the parser: its whitespace is exactly the four bytes.
    if (bytes.starts_with("\xEF\xBB\xBF")) return Outcome::refused;
    if (std::memchr(bytes.data(), 0, bytes.size()) != nullptr) return Outcome::refused;

    Reader reader(root);
    try {
        if (nlohmann::json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &reader,
                                      nlohmann::json::input_format_t::json, /*strict=*/true)) {
            return Outcome::read;
        }
    } catch (const nlohmann::json::exception&) {
        return Outcome::refused;
    }
    return reader.number_out_of_range() ? Outcome::numberOutOfRange : Outcome::refused;
}

std::string tame_out_of_range_numbers(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c == '"') {
            // A string, copied as it stands up to its closing quote.
            std::size_t end = i + 1;
            while (end < bytes.size() && bytes[end] != '"') end += bytes[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, bytes.size());
            out.append(bytes.substr(i, end - i));
            i = end;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i;
            while (end < bytes.size() && is_number_byte(bytes[end])) ++end;
            const std::string_view token = bytes.substr(i, end - i);
            out.append(is_json_number(token) && overflows_double(token) ? "0.0" : token);
            i = end;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

}  // namespace quarn::json::detail
