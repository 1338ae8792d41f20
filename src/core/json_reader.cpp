#include "core/json_reader.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace quarn::json::detail {
namespace {

// Receives nlohmann-json's parse events and lists them as tokens. The parser checks the syntax,
// the escapes (lone surrogates included) and the UTF-8 of every string; it is iterative, so a
// deeply nested value that a record skips cannot exhaust the stack.
class Tokenizer {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    explicit Tokenizer(Document& doc) : doc_(doc) {}

    bool null() { return push(TokenKind::null); }
    bool boolean(bool value) { return push(TokenKind::boolean, value ? 1 : 0); }
    bool number_integer(number_integer_t value) {
        // The parser reports an integer lexeme as signed only when it carries a minus sign.
        return push(TokenKind::negative, static_cast<std::uint64_t>(value));
    }
    bool number_unsigned(number_unsigned_t value) { return push(TokenKind::natural, value); }
    bool number_float(number_float_t, const string_t&) { return push(TokenKind::other_number); }
    bool string(string_t& value) { return push_text(TokenKind::string, value); }
    bool key(string_t& value) { return push_text(TokenKind::key, value); }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return open(TokenKind::begin_object); }
    bool end_object() { return close(TokenKind::end_object); }
    bool start_array(std::size_t) { return open(TokenKind::begin_array); }
    bool end_array() { return close(TokenKind::end_array); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    bool push(TokenKind kind, std::uint64_t a = 0, std::uint64_t b = 0) {
        doc_.tokens.push_back(Token{kind, a, b});
        return true;
    }
    bool push_text(TokenKind kind, const string_t& value) {
        const std::size_t offset = doc_.text.size();
        doc_.text.append(value);
        return push(kind, offset, value.size());
    }
    bool open(TokenKind kind) {
        open_.push_back(doc_.tokens.size());
        return push(kind);
    }
    bool close(TokenKind kind) {
        doc_.tokens[open_.back()].a = doc_.tokens.size();
        open_.pop_back();
        return push(kind);
    }

    Document& doc_;
    std::vector<std::size_t> open_;
};

}  // namespace

std::optional<Document> tokenize(std::string_view bytes) {
    // The parser would skip a byte-order mark, and it takes a NUL byte for the end of the input,
    // so that "{}\0garbage" would read. Neither may stand in a JSON text, so both refuse here.
    // Nothing else needs checking before the parser: its whitespace is exactly the four bytes.
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    if (std::memchr(bytes.data(), 0, bytes.size()) != nullptr) return std::nullopt;

    Document doc;
    // Unescaped strings are never longer than their source, so appending never reallocates.
    doc.text.reserve(bytes.size());
    Tokenizer tokenizer(doc);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &tokenizer,
                                       nlohmann::json::input_format_t::json, /*strict=*/true);
    } catch (const nlohmann::json::exception&) {
        ok = false;
    }
    if (!ok) return std::nullopt;
    return doc;
}

}  // namespace quarn::json::detail
