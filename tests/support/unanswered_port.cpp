#include "support/unanswered_port.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarn::test {

UnansweredPort::UnansweredPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(listener_, 0), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    // Two attempts fill the queue of a backlog of 0; the kernel leaves any further one waiting.
    // The queue is full once the first of them is connected, which on a busy machine can take a
    // while: the handshake runs when the kernel gets to it, not inside connect().
    pollfd connected[2]{};
    for (int i = 0; i < 2; ++i) {
        fillers_[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        [[maybe_unused]] int r = ::connect(fillers_[i], reinterpret_cast<sockaddr*>(&addr), len);
        connected[i] = {fillers_[i], POLLOUT, 0};
    }
    // A guard against waiting for good, not a pause: a filler is connected long before it.
    EXPECT_GT(::poll(connected, 2, 30'000), 0) << "no connection reached the queue";
}

UnansweredPort::~UnansweredPort() {
    for (int f : fillers_) {
        if (f >= 0) ::close(f);
    }
    if (listener_ >= 0) ::close(listener_);
}

}  // namespace quarn::test
