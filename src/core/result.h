#pragma once

// Result<T, E>: the value of a fallible operation, or the error kind that stopped it.
// Errors are values in this code base; no exception crosses a module boundary. GCC 12 has no
// std::expected, so this small type stands in for it with the same spelling where it matters:
//
//   Result<Manifest, DocumentError> r = read_manifest(bytes);
//   if (!r) return r.error();
//   use(*r);
//
// Result<void, E> carries only success or an error. An error is made with Err{e} (or
// make_error) so that a T and an E of the same type cannot be confused.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace quarn {

template <class E>
struct Err {
    E value;
};
template <class E>
Err(E) -> Err<E>;

template <class E>
[[nodiscard]] Err<std::decay_t<E>> make_error(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result(const T& v) : v_(std::in_place_index<0>, v) {}
    Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    template <class G, class = std::enable_if_t<std::is_constructible_v<E, G>>>
    Result(Err<G> e) : v_(std::in_place_index<1>, std::move(e.value)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { assert(has_value()); return std::get<0>(v_); }
    const T& value() const& { assert(has_value()); return std::get<0>(v_); }
    T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { assert(!has_value()); return std::get<1>(v_); }
    const E& error() const& { assert(!has_value()); return std::get<1>(v_); }
    E&& error() && { assert(!has_value()); return std::get<1>(std::move(v_)); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

    friend bool operator==(const Result& a, const Result& b) { return a.v_ == b.v_; }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class G, class = std::enable_if_t<std::is_constructible_v<E, G>>>
    Result(Err<G> e) : error_(std::move(e.value)), ok_(false) {}

    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    void value() const { assert(ok_); }

    E& error() & { assert(!ok_); return error_; }
    const E& error() const& { assert(!ok_); return error_; }
    E&& error() && { assert(!ok_); return std::move(error_); }

    friend bool operator==(const Result& a, const Result& b) {
        return a.ok_ == b.ok_ && (a.ok_ || a.error_ == b.error_);
    }

private:
    E error_{};
    bool ok_ = true;
};

// The plain success of a Result<void, E>.
struct Ok {
    template <class E>
    operator Result<void, E>() const { return {}; }
};
inline constexpr Ok ok{};

}  // namespace quarn
