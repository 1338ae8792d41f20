#pragma once

// A port on 127.0.0.1 whose connection attempts are never answered: a listening socket that
// never accepts, its queue already full. Tests of connect timeouts use it.

#include <cstdint>

namespace quarn::test {

class UnansweredPort {
public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    int fillers_[2] = {-1, -1};
    std::uint16_t port_ = 0;
};

}  // namespace quarn::test
