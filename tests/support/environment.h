#pragma once

// An environment variable set (or unset) for the length of a test and put back afterwards:
//
//   ScopedEnvironment xdg("XDG_DATA_HOME", "/home/ana/.local/share");
//   ScopedEnvironment home("HOME", std::nullopt);   // unset

#include <optional>
#include <string>

namespace quarn::test {

class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    static bool set(const std::string& name, const std::optional<std::string>& value);

    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace quarn::test
