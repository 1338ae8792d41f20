#pragma once

// libsodium must be initialised before its first use. sodium_init may be called from several
// threads and more than once; a failure means the library cannot work on this machine at all,
// and nothing sensible can follow.

#include <sodium.h>

#include <cstdlib>

namespace quarn {

inline void require_sodium() {
    if (sodium_init() < 0) std::abort();
}

}  // namespace quarn
