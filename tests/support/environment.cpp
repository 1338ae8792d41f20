/*
 * Sets the variable when built, first keeping whatever value it had, and on destruction puts that
 * value back, or unsets the variable when it had none.
 */
#include "support/environment.h"

#include <stdlib.h>

#include <stdexcept>
#include <utility>

namespace quarn::test {

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // Copied into previous_ before set() runs, because setenv may overwrite the string getenv
    // returned.
    if (const char* previous = ::getenv(name_.c_str())) previous_ = previous;
    if (!set(name_, value)) {
        throw std::runtime_error("cannot change the environment variable " + name_);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    (void)set(name_, previous_);
}

bool ScopedEnvironment::set(const std::string& name, const std::optional<std::string>& value) {
    return (value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str())) == 0;
}

}  // namespace quarn::test
