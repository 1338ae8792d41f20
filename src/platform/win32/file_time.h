#pragma once

// Windows keeps a file's times as 100-nanosecond units since 1601-01-01 00:00 UTC; the
// installed-state record keeps milliseconds since 1970-01-01 00:00 UTC, rounded toward zero, so
// that a time before 1970 is negative and loses its fraction the same way a later one does
// (-1.5 ms is -1, not -2).

#include <algorithm>
#include <cstdint>
#include <limits>

namespace quarn::win32 {

// The file time of 1970-01-01 00:00 UTC.
inline constexpr std::int64_t kFileTimeOf1970 = 116'444'736'000'000'000;

constexpr std::int64_t modified_ms_from_file_time(std::uint64_t file_time) {
    // A file time above the largest signed value is not one that Windows hands out; it is held
    // at that value rather than wrapped round to a time before 1601.
    const std::int64_t t = static_cast<std::int64_t>(
        std::min<std::uint64_t>(file_time, std::numeric_limits<std::int64_t>::max()));
    // Integer division in C++ rounds toward zero, as the record wants.
    return (t - kFileTimeOf1970) / 10'000;
}

}  // namespace quarn::win32
