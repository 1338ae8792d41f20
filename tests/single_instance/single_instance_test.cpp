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
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs.h"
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

    // Whether the probe has written anything that has not been read yet, without waiting.
    bool has_output() {
        if (!buffer_.empty()) return true;
        pollfd p{out_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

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

// Waits until the condition holds; false when it still does not after a long while, so that a
// fault fails the test instead of hanging it.
template <class Condition>
bool eventually(Condition condition) {
    for (int waited_ms = 0; waited_ms < 30'000; waited_ms += 5) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// How many connections the first instance has accepted on the socket and still holds open, as
// the kernel lists them: an accepted socket carries the path of the one that listens, and is
// the only one in state 03 (connected) under that path.
int accepted_connections(const fs::path& socket) {
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, inode, path;
        fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> path;
        if (path == socket.string() && state == "03") ++count;
    }
    return count;
}

sockaddr_un address_of(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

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

// A server of another user's on the socket, beside a lock that is held: what a folder once open
// to others could have kept. The server answers as the launcher would; a start must not trust
// it, neither when it says "shown" (the start would end with nothing on screen) nor when it
// says "ending" and holds on (the start would wait for ever).
class ForeignServer {
public:
    // Binds the socket, leaves the test's user for another one and answers every request with
    // `answer` on each connection, which it then holds open. False in `ready()` where the test
    // cannot change its user.
    ForeignServer(const fs::path& socket, char answer) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return;
        const sockaddr_un address = address_of(socket);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls from here on: the test program has other threads.
            ::close(report[0]);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const bool bound =
                ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            // The peer's credentials are those of the process that listens.
            const bool other = bound && ::setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
                               ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
                               ::listen(fd, 8) == 0;
            const char said = other ? 'y' : 'n';
            (void)!::write(report[1], &said, 1);
            if (!other) ::_exit(1);
            for (;;) {
                const int client = ::accept(fd, nullptr, nullptr);
                char request = 0;
                if (client >= 0 && ::recv(client, &request, 1, 0) == 1) {
                    (void)!::send(client, &answer, 1, MSG_NOSIGNAL);
                }
            }
        }
        ::close(report[1]);
        char said = 'n';
        ready_ = pid_ > 0 && ::read(report[0], &said, 1) == 1 && said == 'y';
        ::close(report[0]);
    }
    ~ForeignServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ForeignServer(const ForeignServer&) = delete;
    ForeignServer& operator=(const ForeignServer&) = delete;

    bool ready() const { return ready_; }

    static constexpr uid_t kOtherUser = 12345;

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST_F(SingleInstanceProcessTest, AnotherUsersServerOnTheSocketIsNeverTrusted) {
    for (const char answer : {'A', 'E'}) {
        SCOPED_TRACE(answer == 'A' ? "it says shown" : "it says ending");
        // The lock is the user's and held, as by a launcher that has not listened yet.
        FileHandle lock(::open((runtime() / "com.quarn.test.lock").c_str(),
                               O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(lock.is_open());
        ASSERT_EQ(::flock(static_cast<int>(lock.get()), LOCK_EX | LOCK_NB), 0);
        ::unlink(socket_file().c_str());
        ForeignServer server(socket_file(), answer);
        if (!server.ready()) GTEST_SKIP() << "the test cannot act as another user here";

        auto start = Probe::start();
        ASSERT_TRUE(start);
        EXPECT_EQ(start->next_line(), "unreachable");
        EXPECT_EQ(start->wait_exit(), 0);
    }
}

// A start made while the first instance is on its way out (its window gone, a file job still
// running to its end) waits until the first has ended, and then starts: never told "shown" by
// a launcher that can no longer show anything, and never a second launcher beside it.
TEST_F(SingleInstanceProcessTest, AStartWhileTheFirstEndsWaitsAndThenStarts) {
    struct Case {
        const char* name;
        int waiting;    // starts made while the first ends
        int end_first;  // how the first ends
    };
    const Case cases[] = {
        {"one start, the first ends", 1, SIGTERM},
        {"two starts, the first ends", 2, SIGTERM},
        {"one start, the first is killed", 1, SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = Probe::start();
        ASSERT_TRUE(first);
        ASSERT_EQ(first->next_line(), "first");
        first->signal(SIGUSR1);
        ASSERT_EQ(first->next_line(), "ending");

        std::vector<std::unique_ptr<Probe>> waiting;
        for (int i = 1; i <= c.waiting; ++i) {
            waiting.push_back(Probe::start());
            ASSERT_TRUE(waiting.back());
            // The first holds the connection of each start it told that it is ending.
            ASSERT_TRUE(eventually([&] { return accepted_connections(socket_file()) == i; }));
        }
        for (auto& start : waiting) EXPECT_FALSE(start->has_output()) << "it did not wait";
        EXPECT_FALSE(first->has_output()) << "the first showed nothing to anyone";

        first->signal(c.end_first);
        first->wait_exit();
        Probe* next = nullptr;
        for (auto& start : waiting) {
            const std::string line = start->next_line();
            if (line == "first") {
                EXPECT_EQ(next, nullptr) << "two first instances";
                next = start.get();
            } else {
                EXPECT_EQ(line, "shown");
                EXPECT_EQ(start->wait_exit(), 0);
            }
        }
        ASSERT_NE(next, nullptr);
        for (int i = 1; i < c.waiting; ++i) EXPECT_EQ(next->next_line(), "knock");
        next->signal(SIGTERM);
        EXPECT_EQ(next->next_line(), "<end>");
        EXPECT_EQ(next->wait_exit(), 0);
    }
}

// The test plays the first instance on the wire, so that each answer comes exactly when the
// case says: a start told "ending" waits for the connection to end, whatever comes after it,
// and then tries afresh with the whole patience.
TEST_F(SingleInstanceProcessTest, AStartToldEndingTriesAfreshWhenTheConnectionEnds) {
    enum class Then { lock_freed, shown, wrong_then_shown, nobody_listens };
    struct Case {
        const char* name;
        Then then;
        const char* expected;
    };
    const Case cases[] = {
        {"the lock comes free", Then::lock_freed, "first"},
        {"a new first shows its window", Then::shown, "shown"},
        {"an answer of no meaning, then shown", Then::wrong_then_shown, "shown"},
        {"the lock stays taken and nobody listens", Then::nobody_listens, "unreachable"},
    };
    const sockaddr_un address = address_of(socket_file());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileHandle lock(::open((runtime() / "com.quarn.test.lock").c_str(),
                               O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(lock.is_open());
        ASSERT_EQ(::flock(static_cast<int>(lock.get()), LOCK_EX | LOCK_NB), 0);
        ::unlink(socket_file().c_str());
        FileHandle listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int listen_fd = static_cast<int>(listener.get());
        ASSERT_EQ(::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
        ASSERT_EQ(::listen(listen_fd, 4), 0);
        // Accepts the next start and reads its request.
        const auto accept_request = [&]() -> FileHandle {
            pollfd knock{listen_fd, POLLIN, 0};
            if (::poll(&knock, 1, 30'000) != 1) {
                ADD_FAILURE() << "the start did not ask";
                return FileHandle();
            }
            FileHandle connection(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
            char request = 0;
            EXPECT_EQ(::recv(static_cast<int>(connection.get()), &request, 1, 0), 1);
            EXPECT_EQ(request, 'S');
            return connection;
        };
        const auto answer = [](const FileHandle& connection, char word) {
            EXPECT_EQ(::send(static_cast<int>(connection.get()), &word, 1, MSG_NOSIGNAL), 1);
        };

        auto start = Probe::start();
        ASSERT_TRUE(start);
        FileHandle connection = accept_request();
        answer(connection, 'E');
        // Told "ending", it waits: it neither ends nor knocks again while the connection lasts.
        pollfd again{listen_fd, POLLIN, 0};
        EXPECT_EQ(::poll(&again, 1, 300), 0) << "it asked again while told to wait";
        EXPECT_FALSE(start->has_output());

        switch (c.then) {
            case Then::lock_freed:
                lock = FileHandle();
                listener = FileHandle();
                ::unlink(socket_file().c_str());
                connection = FileHandle();
                break;
            case Then::shown:
                connection = FileHandle();
                answer(accept_request(), 'A');
                break;
            case Then::wrong_then_shown:
                connection = FileHandle();
                answer(accept_request(), 'x');
                answer(accept_request(), 'A');
                break;
            case Then::nobody_listens:
                listener = FileHandle();
                connection = FileHandle();
                break;
        }
        EXPECT_EQ(start->next_line(), c.expected);
        if (c.then == Then::lock_freed) {
            start->signal(SIGTERM);
            EXPECT_EQ(start->next_line(), "<end>");
        }
        EXPECT_EQ(start->wait_exit(), 0);
        ::unlink(socket_file().c_str());
    }
}

}  // namespace
}  // namespace quarn
