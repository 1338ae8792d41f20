#pragma once

// The root certificates the HTTP client trusts, in PEM, built into the program: Debian's
// ca-certificates bundle as it stood when the program was built (the CMake setting
// QUARN_ROOT_CA_BUNDLE), followed by one more file of roots when the build names it
// (QUARN_EXTRA_ROOT_CA, the demo's build). The test programs link the test form instead
// (cmake/BuiltinValues.cmake): the bundle followed by the test authority of the loopback servers
// (tests/support/certs/test-ca.pem). The machine's certificate store is never read, so what the
// launcher trusts does not depend on the machine it runs on.

#include <string_view>

namespace quarn {

std::string_view built_in_roots();

}  // namespace quarn
