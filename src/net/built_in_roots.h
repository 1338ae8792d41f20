#pragma once

// The root certificates the HTTP client trusts, in PEM, built into the program: Debian's
// ca-certificates bundle as it stood when the program was built (the CMake setting
// QUARN_ROOT_CA_BUNDLE), followed, in test builds only, by the test authority that
// QUARN_EXTRA_ROOT_CA names. The machine's certificate store is never read, so what the launcher
// trusts does not depend on the machine it runs on.

#include <string_view>

namespace quarn {

std::string_view built_in_roots();

}  // namespace quarn
