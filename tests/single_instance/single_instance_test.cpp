// The single-instance guard between real processes. Every case starts the probe program
// (probe.cpp) as separate processes that share a runtime folder of the test's own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/environment.h"
#include "support/scratch.h"

extern char** environ;

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;
using test::TempFolder;

// One run of the probe, its standard output on a pipe. The destructor kills a probe that still
// runs.
class Probe {
public:
    // `input` becomes the probe's standard input (with `wait`, the probe starts once it ends);
    // -1 gives it an empty one.
    static std::unique_ptr<Probe> start(bool wait = false, int input = -1) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (input >= 0) {
            posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
        std::string program = QUARN_SINGLE_INSTANCE_PROBE;
        std::string flag = "--wait";
        char* argv[] = {program.data(), wait ? flag.data() : nullptr, nullptr};
        pid_t pid = 0;
        const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            return nullptr;
        }
        return std::unique_ptr<Probe>(new Probe(pid, out[0]));
    }

    ~Probe() {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            (void)wait_exit();
        }
        ::close(out_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // The next line the probe wrote: "<end>" when its output ended, "<silent>" when nothing came
    // for a long while (so that a fault fails the test instead of hanging it).
    std::string next_line() {
        for (;;) {
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd p{out_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 30'000);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return "<silent>";
            char chunk[256];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return buffer_.empty() ? "<end>" : std::exchange(buffer_, "");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void signal(int sig) { ::kill(pid_, sig); }

    // The exit code, or -1 when a signal ended the probe. A probe that has not ended after a
    // long while is killed and gives -2, so that a fault fails the test instead of hanging it.
    int wait_exit() {
        int status = 0;
        for (int waited_ms = 0;; waited_ms += 10) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (done < 0 && errno != EINTR) return -2;
            if (waited_ms >= 30'000) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                reaped_ = true;
                return -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    Probe(pid_t pid, int out) : pid_(pid), out_(out) {}

    pid_t pid_;
    int out_;
    std::string buffer_;
    bool reaped_ = false;
};

class SingleInstanceProcessTest : public ::testing::Test {
protected:
    SingleInstanceProcessTest() {
        fs::create_directory(runtime());
        fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
    }
    fs::path runtime() const { return tmp_.path() / "run"; }
    fs::path socket_file() const { return runtime() / "com.quarn.test.socket"; }
    bool has_socket_file() const {
        return fs::symlink_status(socket_file()).type() == fs::file_type::socket;
    }

    TempFolder tmp_;
    ScopedEnvironment runtime_dir_{"XDG_RUNTIME_DIR", runtime().string()};
};

TEST_F(SingleInstanceProcessTest, ASecondStartShowsTheFirstAndEnds) {
    auto first = Probe::start();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->next_line(), "first");

    for (int i = 0; i < 2; ++i) {
        auto second = Probe::start();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->next_line(), "shown");
        EXPECT_EQ(second->wait_exit(), 0);
        // The first instance ran its callback once for this start.
        EXPECT_EQ(first->next_line(), "knock");
    }

    // An instance that ends removes its socket; the next start becomes first.
    first->signal(SIGTERM);
    EXPECT_EQ(first->next_line(), "<end>");
    EXPECT_EQ(first->wait_exit(), 0);
    EXPECT_FALSE(has_socket_file());
    auto next = Probe::start();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->next_line(), "first");
}

TEST_F(SingleInstanceProcessTest, StartsAtTheSameMomentLeaveExactlyOneFirst) {
    constexpr int kStarts = 8;
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < kStarts; ++i) {
        probes.push_back(Probe::start(/*wait=*/true, go[0]));
        ASSERT_TRUE(probes.back());
    }
    // Every probe waits for the end of this pipe, which they all see at once.
    ::close(go[0]);
    ::close(go[1]);

    Probe* first = nullptr;
    int shown = 0;
    for (auto& probe : probes) {
        const std::string line = probe->next_line();
        if (line == "first") {
            EXPECT_EQ(first, nullptr) << "two first instances";
            first = probe.get();
        } else {
            EXPECT_EQ(line, "shown");
            EXPECT_EQ(probe->wait_exit(), 0);
            ++shown;
        }
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(shown, kStarts - 1);
    for (int i = 0; i < kStarts - 1; ++i) EXPECT_EQ(first->next_line(), "knock");
    first->signal(SIGTERM);
    EXPECT_EQ(first->next_line(), "<end>");
}

TEST_F(SingleInstanceProcessTest, AKilledFirstLeavesASocketThatTheNextStartReplaces) {
    auto first = Probe::start();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->next_line(), "first");
    first->signal(SIGKILL);
    EXPECT_EQ(first->wait_exit(), -1);
    ASSERT_TRUE(has_socket_file());

    auto next = Probe::start();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->next_line(), "first");
    auto later = Probe::start();
    ASSERT_TRUE(later);
    EXPECT_EQ(later->next_line(), "shown");
    EXPECT_EQ(next->next_line(), "knock");
}

TEST_F(SingleInstanceProcessTest, ALockHeldWithNobodyAnsweringEndsTheSecondStart) {
    // Another holder of the lock that never listens: first with no socket at all, then with a
    // socket file that nobody listens on.
    const int lock =
        ::open((runtime() / "com.quarn.test.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

    for (bool with_socket : {false, true}) {
        SCOPED_TRACE(with_socket ? "a socket nobody listens on" : "no socket");
        if (with_socket) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = socket_file().string();
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
            ASSERT_TRUE(has_socket_file());
        }
        auto second = Probe::start();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->next_line(), "unreachable");
        EXPECT_EQ(second->wait_exit(), 0);
    }
    ::close(lock);
}

}  // namespace
}  // namespace quarn
