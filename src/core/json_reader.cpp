#include "core/json_reader.h"

#include <cstring>
#include <nlohmann/json.hpp>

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
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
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

}  // namespace

bool parse(std::string_view bytes, Slot root) {
    // The parser would skip a byte-order mark, and it takes a NUL byte for the end of the input,
    // so that "{}\0garbage" would read. Neither may stand in a JSON text, so both refuse here.
    // Nothing else needs checking before the parser: its whitespace is exactly the four bytes.
    if (bytes.starts_with("\xEF\xBB\xBF")) return false;
    if (std::memchr(bytes.data(), 0, bytes.size()) != nullptr) return false;

    Reader reader(root);
    try {
        return nlohmann::json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &reader,
                                         nlohmann::json::input_format_t::json, /*strict=*/true);
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

}  // namespace quarn::json::detail
