#pragma once

// The strict reader of JSON records.
//
// Every record that the launcher reads from JSON (the file host's documents, installed.json,
// settings.json) is described once, beside its type, and read from that description in either
// of its two forms: an object with the fields as keys, or an array with the fields in order.
//
//   struct FileStamp {
//       std::string path;
//       std::uint64_t size = 0;
//       std::int64_t modified_ms = 0;
//   };
//   // Found by argument-dependent lookup, so it lives in the record's namespace.
//   inline auto json_fields(const FileStamp*) {
//       return std::tuple{json::required("path", &FileStamp::path),
//                         json::required("size", &FileStamp::size),
//                         json::required("modified_ms", &FileStamp::modified_ms)};
//   }
//
//   std::optional<FileStamp> stamp = json::read<FileStamp>(bytes);   // none: refused
//
// A field is one of
//   json::required(key, &T::member)      present as a key, and as a place in the array form;
//   json::optional(key, &T::member)      may be left out of either form: it then keeps the value
//                                        it has in a value-initialised T (its member initialiser);
//   json::optional_key(key, &T::member)  may be left out of the object form, but holds its place
//                                        in the array form (only trailing places may be left out).
// A member is one of: std::string (only a JSON string), bool (true or false), an integer type
// (only a number written without fraction or exponent, within the type's range; an unsigned type
// refuses every minus sign, "-0" included), std::optional<V> (null is none, anything else is a V),
// std::vector<V> (only a JSON array), or another described record (nested to any depth).
//
// The rules, all of which refuse the whole document:
//   - only space, tab, line feed and carriage return count as whitespace; a byte-order mark, a
//     NUL byte or anything but whitespace after the value refuses it;
//   - keys are compared byte for byte after unescaping; a key the record lacks is skipped with
//     its value, whatever that holds (it must still be well-formed JSON); a key of the record
//     given twice is refused, even with equal values;
//   - an array form with more elements than the record has fields is refused;
//   - at most kMaxDepth arrays and objects may be open at once among those the records read;
//     skipped values do not count;
//   - strings must be well-formed UTF-8, and escapes must not leave a lone surrogate.
// A refusal carries no detail, and no partly read record survives it.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarn::json {

// The most arrays and objects that may be open at once while records are read.
inline constexpr int kMaxDepth = 127;

enum class Presence : std::uint8_t { required, optional, optional_key };

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
    Presence presence;
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::*member) {
    return {key, member, Presence::required};
}
template <class T, class M>
constexpr Field<T, M> optional(std::string_view key, M T::*member) {
    return {key, member, Presence::optional};
}
template <class T, class M>
constexpr Field<T, M> optional_key(std::string_view key, M T::*member) {
    return {key, member, Presence::optional_key};
}

namespace detail {

enum class TokenKind : std::uint8_t {
    null,
    boolean,
    negative,  // an integer written with a minus sign ("-0" included)
    natural,   // an integer written without a minus sign
    other_number,  // a fraction, an exponent, or an integer outside 64 bits
    string,
    key,
    begin_object,
    end_object,
    begin_array,
    end_array,
};

// One event of the document. Strings and keys are a range of Document::text; numbers keep their
// value; a container's opening token knows the index of its closing token, so that skipping it
// costs nothing.
struct Token {
    TokenKind kind;
    std::uint64_t a = 0;  // boolean, number bits, string offset, or index of the closing token
    std::uint64_t b = 0;  // string length
};

struct Document {
    std::vector<Token> tokens;
    std::string text;
};

// Checks the whole document (syntax, whitespace, byte-order mark, UTF-8) and lists its events.
std::optional<Document> tokenize(std::string_view bytes);

class Cursor {
public:
    explicit Cursor(const Document& doc) : doc_(doc) {}

    const Token& peek() const { return doc_.tokens[pos_]; }
    void advance() { ++pos_; }
    std::string_view text(const Token& t) const {
        return std::string_view(doc_.text).substr(static_cast<std::size_t>(t.a),
                                                  static_cast<std::size_t>(t.b));
    }
    void skip_value() {
        const Token& t = peek();
        if (t.kind == TokenKind::begin_object || t.kind == TokenKind::begin_array) {
            pos_ = static_cast<std::size_t>(t.a);
        }
        ++pos_;
    }
    // Entering a container that a record reads; false when that would open too many.
    bool enter() { return ++depth_ <= kMaxDepth; }
    void leave() { --depth_; }

private:
    const Document& doc_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

template <class T>
concept Record = requires { json_fields(static_cast<const T*>(nullptr)); };

template <class V>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {};
template <class V>
struct IsVector : std::false_type {};
template <class V, class A>
struct IsVector<std::vector<V, A>> : std::true_type {};

// Calls f(field) for the one field whose index is `index`; false when f refuses.
template <class Fields, class F, std::size_t... I>
bool visit_field(const Fields& fields, std::size_t index, F&& f, std::index_sequence<I...>) {
    bool ok = false;
    (void)((I == index ? (ok = f(std::get<I>(fields)), true) : false) || ...);
    return ok;
}

template <class V>
bool read_value(Cursor& c, V& out);

template <Record T>
bool read_record(Cursor& c, T& out) {
    const auto fields = json_fields(static_cast<const T*>(nullptr));
    constexpr std::size_t n = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
    constexpr auto indices = std::make_index_sequence<n>{};
    const auto keys = std::apply(
        [](const auto&... f) { return std::array<std::string_view, n>{f.key...}; }, fields);
    const auto presence = std::apply(
        [](const auto&... f) { return std::array<Presence, n>{f.presence...}; }, fields);
    auto read_field = [&](const auto& field) { return read_value(c, out.*field.member); };

    const TokenKind kind = c.peek().kind;
    if (kind != TokenKind::begin_object && kind != TokenKind::begin_array) return false;
    if (!c.enter()) return false;
    c.advance();

    // How many of the leading fields the array form gave, or which fields the object form gave.
    std::array<bool, n> given{};
    if (kind == TokenKind::begin_object) {
        while (c.peek().kind != TokenKind::end_object) {
            const std::string_view key = c.text(c.peek());
            const auto index = static_cast<std::size_t>(
                std::find(keys.begin(), keys.end(), key) - keys.begin());
            c.advance();
            if (index == n) {
                c.skip_value();
                continue;
            }
            if (given[index] || !visit_field(fields, index, read_field, indices)) return false;
            given[index] = true;
        }
    } else {
        std::size_t index = 0;
        for (; c.peek().kind != TokenKind::end_array; ++index) {
            if (index == n || !visit_field(fields, index, read_field, indices)) return false;
            given[index] = true;
        }
    }
    c.advance();
    c.leave();

    for (std::size_t i = 0; i < n; ++i) {
        if (given[i]) continue;
        if (presence[i] == Presence::required) return false;
        if (presence[i] == Presence::optional_key && kind == TokenKind::begin_array) return false;
    }
    return true;
}

template <class V>
bool read_value(Cursor& c, V& out) {
    const Token& t = c.peek();
    if constexpr (std::is_same_v<V, std::string>) {
        if (t.kind != TokenKind::string) return false;
        out.assign(c.text(t));
        c.advance();
        return true;
    } else if constexpr (std::is_same_v<V, bool>) {
        if (t.kind != TokenKind::boolean) return false;
        out = t.a != 0;
        c.advance();
        return true;
    } else if constexpr (std::is_integral_v<V>) {
        using Limits = std::numeric_limits<V>;
        if (t.kind == TokenKind::natural) {
            if (t.a > static_cast<std::make_unsigned_t<V>>(Limits::max())) return false;
            out = static_cast<V>(t.a);
        } else if constexpr (std::is_signed_v<V>) {
            if (t.kind != TokenKind::negative) return false;
            const auto v = static_cast<std::int64_t>(t.a);
            if (v < static_cast<std::int64_t>(Limits::min())) return false;
            out = static_cast<V>(v);
        } else {
            return false;
        }
        c.advance();
        return true;
    } else if constexpr (IsOptional<V>::value) {
        if (t.kind == TokenKind::null) {
            out.reset();
            c.advance();
            return true;
        }
        return read_value(c, out.emplace());
    } else if constexpr (IsVector<V>::value) {
        if (t.kind != TokenKind::begin_array || !c.enter()) return false;
        c.advance();
        out.clear();
        while (c.peek().kind != TokenKind::end_array) {
            if (!read_value(c, out.emplace_back())) return false;
        }
        c.advance();
        c.leave();
        return true;
    } else if constexpr (Record<V>) {
        return read_record(c, out);
    } else {
        static_assert(Record<V>, "this type has no JSON form: describe it with json_fields");
    }
}

}  // namespace detail

// Reads the whole document as one V (a described record, or any member type above); none when
// any rule refuses it.
template <class V>
std::optional<V> read(std::string_view bytes) {
    const std::optional<detail::Document> doc = detail::tokenize(bytes);
    if (!doc) return std::nullopt;
    detail::Cursor cursor(*doc);
    V out{};
    if (!detail::read_value(cursor, out)) return std::nullopt;
    return out;
}

}  // namespace quarn::json
