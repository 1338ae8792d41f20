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
//   json::required(key, &T::member)      must be given, as a key or as its place in the array;
//   json::optional(key, &T::member)      may be left out of either form (of the array form only
//                                        from the end): it then keeps the value it has in a
//                                        value-initialised T, that is its member initialiser;
//   json::optional_key(key, &T::member)  may be left out of the object form only; the array
//                                        form must reach its place (installed.json's manifests).
// A field that takes null is a std::optional member: json::optional("prereq", &Manifest::prereq)
// with a std::optional<Prereq> member reads a missing key and null alike as none.
// A record that is read from its object form alone says so with a member constant:
//   static constexpr bool kJsonObjectOnly = true;
// An array in its place then refuses the document. The game files' records take both forms;
// the launcher's update description, which is no game document, has only the object form.
// A member is one of: std::string (only a JSON string), bool (true or false), an integer type
// (only a number written without fraction or exponent, within the type's range; an unsigned type
// refuses every minus sign, "-0" included), std::optional<V> (null is none, anything else is a V),
// std::vector<V> (only a JSON array), or another described record (nested to any depth).
//
// The rules, all of which refuse the whole document:
//   - only space, tab, line feed and carriage return count as whitespace; a byte-order mark, a
//     NUL byte or anything but whitespace after the value refuses it;
//   - keys are compared byte for byte after unescaping; a key the record lacks is skipped with
//     its value, whatever that holds (it must still be well-formed JSON, but a number may be
//     beyond the range of a double); a key of the record given twice is refused, even with
//     equal values;
//   - an array form with more elements than the record has fields is refused;
//   - at most kMaxDepth arrays and objects may be open at once among those the records read;
//     skipped values do not count;
//   - strings must be well-formed UTF-8, and escapes must not leave a lone surrogate.
// A refusal carries no detail, and no partly read record survives it.
//
// The parser is our own (json_reader.cpp): one pass over the bytes, without a copy of a string
// that holds no escape, and without turning numbers into doubles, so that a number of any
// magnitude can be skipped. The fuzz target documents_fuzz holds it to nlohmann-json's parser
// on every input it makes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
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

// One scalar value as the parser reports it, before it is known where it goes.
struct Scalar {
    enum class Kind : std::uint8_t {
        null,
        boolean,
        negative,      // an integer written with a minus sign ("-0" included)
        natural,       // an integer written without a minus sign
        other_number,  // a fraction, an exponent, or an integer outside 64 bits
        string,
    };
    Kind kind;
    std::uint64_t number = 0;  // 0 or 1 for a boolean; the bits of an integer
    std::string_view text{};   // a string's unescaped text, valid during the call only
};

class Frame;

// Where the next value goes: a typed place behind two functions, or nowhere when the value
// stands under a key that the record does not have and is skipped.
struct Slot {
    void* target = nullptr;
    bool (*scalar)(void* target, const Scalar& value) = nullptr;
    std::unique_ptr<Frame> (*open)(void* target, bool object) = nullptr;

    bool skips() const { return target == nullptr; }
};

// An array or object that a record or a list is reading.
class Frame {
public:
    virtual ~Frame() = default;
    // The slot of the value under this key; none refuses the document.
    virtual std::optional<Slot> key(std::string_view key) = 0;
    // The slot of the next array element; none refuses the document.
    virtual std::optional<Slot> element() = 0;
    // Whether what was read makes a whole value.
    virtual bool close() = 0;
};

// Runs the parser over the whole document and sends the document's value to `root`; false when
// a rule refused it. A root slot that skips (Slot{}) only asks whether the bytes are one
// well-formed JSON text.
bool parse(std::string_view bytes, Slot root);

template <class T>
concept Record = requires {
    json_fields(static_cast<const T*>(nullptr));
};

template <class T>
concept ObjectOnly = requires {
    requires T::kJsonObjectOnly;
};

template <class V>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {};
template <class V>
struct IsVector : std::false_type {};
template <class V, class A>
struct IsVector<std::vector<V, A>> : std::true_type {};

template <class V>
Slot slot_for(V& target);

template <class X>
class ListFrame final : public Frame {
public:
    explicit ListFrame(std::vector<X>& out) : out_(out) { out_.clear(); }
    std::optional<Slot> key(std::string_view) override { return std::nullopt; }
    std::optional<Slot> element() override { return slot_for(out_.emplace_back()); }
    bool close() override { return true; }

private:
    std::vector<X>& out_;
};

template <Record T>
class RecordFrame final : public Frame {
public:
    RecordFrame(T& out, bool object)
        : out_(out), object_(object), fields_(json_fields(static_cast<const T*>(nullptr))) {}

    std::optional<Slot> key(std::string_view key) override {
        std::size_t index = kFields;
        std::apply(
            [&](const auto&... field) {
                std::size_t i = 0;
                (void)((field.key == key ? (index = i, true) : (++i, false)) || ...);
            },
            fields_);
        if (index == kFields) return Slot{};
        if (given_[index]) return std::nullopt;
        return take(index);
    }

    std::optional<Slot> element() override {
        if (next_ == kFields) return std::nullopt;
        return take(next_++);
    }

    bool close() override {
        for (std::size_t i = 0; i < kFields; ++i) {
            if (given_[i]) continue;
            if (presence_[i] == Presence::required) return false;
            if (presence_[i] == Presence::optional_key && !object_) return false;
        }
        return true;
    }

private:
    using Fields = decltype(json_fields(static_cast<const T*>(nullptr)));
    static constexpr std::size_t kFields = std::tuple_size_v<Fields>;

    Slot take(std::size_t index) {
        given_[index] = true;
        Slot slot;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((I == index ? (slot = slot_for(out_.*std::get<I>(fields_).member), true)
                               : false) ||
                   ...);
        }
        (std::make_index_sequence<kFields>{});
        return slot;
    }

    T& out_;
    bool object_;
    Fields fields_;
    std::array<Presence, kFields> presence_ = std::apply(
        [](const auto&... field) { return std::array<Presence, kFields>{field.presence...}; },
        fields_);
    std::array<bool, kFields> given_{};
    std::size_t next_ = 0;
};

template <class V>
bool read_scalar(void* target, const Scalar& value) {
    V& out = *static_cast<V*>(target);
    using Kind = Scalar::Kind;
    if constexpr (std::is_same_v<V, std::string>) {
        if (value.kind != Kind::string) return false;
        out.assign(value.text);
        return true;
    } else if constexpr (std::is_same_v<V, bool>) {
        if (value.kind != Kind::boolean) return false;
        out = value.number != 0;
        return true;
    } else if constexpr (std::is_integral_v<V>) {
        using Limits = std::numeric_limits<V>;
        if (value.kind == Kind::natural) {
            if (value.number > static_cast<std::make_unsigned_t<V>>(Limits::max())) return false;
            out = static_cast<V>(value.number);
            return true;
        }
        if constexpr (std::is_signed_v<V>) {
            if (value.kind != Kind::negative) return false;
            const auto v = static_cast<std::int64_t>(value.number);
            if (v < static_cast<std::int64_t>(Limits::min())) return false;
            out = static_cast<V>(v);
            return true;
        }
        return false;
    } else if constexpr (IsOptional<V>::value) {
        if (value.kind == Kind::null) {
            out.reset();
            return true;
        }
        return read_scalar<typename V::value_type>(&out.emplace(), value);
    } else {
        return false;  // a scalar where a list or a record stands
    }
}

template <class V>
std::unique_ptr<Frame> open_container(void* target, bool object) {
    V& out = *static_cast<V*>(target);
    if constexpr (IsOptional<V>::value) {
        return open_container<typename V::value_type>(&out.emplace(), object);
    } else if constexpr (IsVector<V>::value) {
        if (object) return nullptr;
        return std::make_unique<ListFrame<typename V::value_type>>(out);
    } else if constexpr (Record<V>) {
        if constexpr (ObjectOnly<V>) {
            if (!object) return nullptr;
        }
        return std::make_unique<RecordFrame<V>>(out, object);
    } else {
        static_assert(std::is_same_v<V, std::string> || std::is_arithmetic_v<V>,
                      "this type has no JSON form: describe it with json_fields");
        return nullptr;  // a list or a record where a scalar stands
    }
}

template <class V>
Slot slot_for(V& target) {
    return Slot{&target, &read_scalar<V>, &open_container<V>};
}

}  // namespace detail

// Reads the whole document as one V (a described record, or any member type above); none when
// any rule refuses it.
template <class V>
std::optional<V> read(std::string_view bytes) {
    V out{};
    if (!detail::parse(bytes, detail::slot_for(out))) return std::nullopt;
    return out;
}

}  // namespace quarn::json
