// The launcher's temporary names, shared by the POSIX and the Windows bodies of own_folder.h.

#include "platform/own_folder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

namespace quarn {

namespace {

constexpr std::string_view kFreshPrefix = ".quarn-new-";
constexpr std::size_t kFreshDigits = 16;

}  // namespace

std::string fresh_name(std::uint64_t process_id) {
    static std::atomic<std::uint64_t> counter{0};
    // The odd multiplier keeps distinct counter values distinct, so two calls in one process at
    // the same clock reading never produce the same value.
    const std::uint64_t mixed =
        (process_id << 40) ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (counter.fetch_add(1) * 0x9e3779b97f4a7c15ull);
    char digits[kFreshDigits + 1];
    // %016llx zero-pads to exactly 16 lower-case digits (0xab becomes "00000000000000ab"), the
    // form is_fresh_name demands; the buffer holds those plus the terminator.
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(mixed));
    return std::string(kFreshPrefix) + digits;
}

bool is_fresh_name(std::string_view name) {
    // The length must be exactly 11 + 16 = 27 characters.
    if (name.size() != kFreshPrefix.size() + kFreshDigits || !name.starts_with(kFreshPrefix))
        return false;
    name.remove_prefix(kFreshPrefix.size());
    // Upper-case digits are refused, since fresh_name never writes them.
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace quarn
