#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/thread.h"
#include "platform/posix/fs_calls.h"
#include "platform/posix/single_instance_folder.h"
#include "platform/posix/user_places.h"
#include "platform/single_instance.h"
#include "platform/single_instance_protocol.h"

namespace quarn {
namespace {

using instance::Clock;
using instance::Heard;
using posix::errno_error;

// How long the guard's thread rests after waiting or accepting failed for want of resources.
constexpr auto kFailureRest = std::chrono::milliseconds(100);
constexpr int kBacklog = 16;

IoError own_error(std::string message) {
    return IoError{IoErrorClass::other, 0, std::move(message)};
}

// The socket's address: its path when that fits in an address, else the same name reached
// through the open folder's entry in /proc/self/fd, which is short however deep the folder lies.
// That entry names the folder that was opened and checked, and it needs no change of the
// process's working folder, which every thread shares.
Result<sockaddr_un, IoError> socket_address(const FileHandle& folder,
                                            const std::filesystem::path& folder_path,
                                            const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder_path / name).native();
    std::string text = path;
    if (text.size() >= sizeof address.sun_path) {
        const std::string entry = "/proc/self/fd/" + std::to_string(posix::fd_of(folder));
        struct stat st {};
        if (entry.size() + 1 + name.size() >= sizeof address.sun_path ||
            ::stat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return Err{
                own_error("the runtime folder's path is too long for a local socket: " + path)};
        }
        text = entry + "/" + name;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Opens the lock file in the folder, created private when missing. Only a regular file of the
// user's own is a lock: a file that anyone else made (when the folder was open to others) could
// be held by them for ever, and a link is never followed. Such a file is left where it is, and
// the start ends with the reason.
Result<FileHandle, IoError> open_lock(int folder, const std::string& name,
                                      const std::filesystem::path& shown) {
    auto lock = posix::open_at(folder, name.c_str(),
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    struct stat st {};
    const int found = lock ? ::fstat(posix::fd_of(*lock), &st)
                           : ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    if (found == 0 && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
        return Err{own_error("the single-instance lock " + shown.string() +
                             " is not a file of the user's own")};
    }
    return lock;
}

enum class Ready { data, stop, timeout };

// poll's time limit until `deadline`: -1 (none) for the farthest time point.
int poll_timeout(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Waits until `fd` can be read (or has been closed by its peer), or until `stop_fd` (when it is
// not -1) can, which wins; none of them within the time is `timeout`.
Ready wait_readable(int fd, int stop_fd, std::optional<Clock::duration> within) {
    const auto deadline = within ? Clock::now() + *within : Clock::time_point::max();
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
        const int timeout_ms = poll_timeout(deadline);
        const int n = stop_fd >= 0 ? ::poll(fds, 2, timeout_ms) : ::poll(fds + 1, 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Ready::timeout;
        if (stop_fd >= 0 && fds[0].revents != 0) return Ready::stop;
        return Ready::data;
    }
}

// Connects to the first instance and asks it to show its window. A socket that is missing, not
// listening yet or full, a connection closed without an answer, and an answer that does not
// come in time all count as nothing heard. Told "ending", it waits on the connection until the
// first instance closes it, as it does when it gives up its lock or ends.
Heard knock(const sockaddr_un& address, Clock::duration answer_wait) {
    FileHandle socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.is_open()) return Heard::nothing;
    const int fd = static_cast<int>(socket.get());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Heard::nothing;
    }
    // Only a launcher of this user's may answer: a server of anyone else's (left from a time
    // when the folder was open to others) is no launcher at all, whatever it says.
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
        peer.uid != ::geteuid()) {
        return Heard::nothing;
    }
    if (::send(fd, &instance::kShowRequest, 1, MSG_NOSIGNAL) != 1) return Heard::nothing;
    if (wait_readable(fd, -1, answer_wait) != Ready::data) return Heard::nothing;
    char answer = 0;
    if (::recv(fd, &answer, 1, 0) != 1) return Heard::nothing;
    if (answer == instance::kShownAnswer) return Heard::shown;
    if (answer != instance::kEndingAnswer) return Heard::nothing;
    // The first sends nothing more: the connection becomes readable when it is closed.
    for (;;) {
        if (wait_readable(fd, -1, std::nullopt) != Ready::data) return Heard::ending;
        const ssize_t n = ::recv(fd, &answer, 1, 0);
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) {
            continue;
        }
        return Heard::ending;
    }
}

// A start that has connected to the guard and not asked yet.
struct Waiting {
    FileHandle connection;
    Clock::time_point deadline;
};

}  // namespace

struct InstanceGuard::State {
    explicit State(std::function<void()> on_second_start) : answers(std::move(on_second_start)) {}

    FileHandle folder;
    FileHandle lock;
    FileHandle listener;
    FileHandle stop_read;
    FileHandle stop_write;
    // The connections of starts told "ending"; the guard's thread alone touches them while it
    // runs. They are closed after the lock has been released, so a start that they let go
    // finds the lock free.
    std::vector<FileHandle> held;
    // The guard thread's own: the starts that have connected and not asked yet, and what it
    // polls. Their room is made before the thread starts, so that serving never allocates.
    std::vector<Waiting> waiting;
    std::vector<pollfd> fds;
    std::string socket_name;
    instance::Answers answers;
    std::jthread server;

    ~State() {
        // Closing the pipe's writing end wakes the thread wherever it waits.
        stop_write = FileHandle();
        if (server.joinable()) server.join();
        // The socket is removed while the lock is still held, so it is certainly ours.
        ::unlinkat(posix::fd_of(folder), socket_name.c_str(), 0);
        listener = FileHandle();
        lock = FileHandle();
        held.clear();
    }

    // Serves every connected start at once from one poll: a start that never asks holds no
    // other start up, and it is let go after kRequestWait, or sooner when kMostWaiting others
    // have come after it.
    void serve() {
        const int listen_fd = posix::fd_of(listener);
        // Accepting rests until then after it failed for want of descriptors or memory, rather
        // than spin on a connection that stays pending.
        Clock::time_point accept_after{};
        for (;;) {
            const auto now = Clock::now();
            std::erase_if(waiting, [&](const Waiting& w) { return w.deadline <= now; });
            const bool accepting = now >= accept_after;
            auto wake = accepting ? Clock::time_point::max() : accept_after;
            fds.clear();
            fds.push_back({posix::fd_of(stop_read), POLLIN, 0});
            // poll passes over an entry whose descriptor is negative.
            fds.push_back({accepting ? listen_fd : -1, POLLIN, 0});
            for (const Waiting& w : waiting) {
                fds.push_back({posix::fd_of(w.connection), POLLIN, 0});
                wake = std::min(wake, w.deadline);
            }
            const int n = ::poll(fds.data(), fds.size(), poll_timeout(wake));
            if (n < 0) {
                if (errno == EINTR) continue;
                if (wait_readable(posix::fd_of(stop_read), -1, kFailureRest) != Ready::timeout) {
                    return;
                }
                continue;
            }
            if (fds[0].revents != 0) return;
            // Backwards, so that taking one out leaves the places of those still to look at.
            for (std::size_t i = waiting.size(); i-- > 0;) {
                if (fds[i + 2].revents != 0 && answer(waiting[i].connection)) {
                    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
            if (fds[1].revents != 0) accept_all(listen_fd, accept_after);
        }
    }

    // Takes the starts that wait to be accepted, at most kMostWaiting at a time so that none
    // taken now makes another taken now go. A start's request has mostly come with it already,
    // and is answered at once.
    void accept_all(int listen_fd, Clock::time_point& accept_after) {
        for (std::size_t taken = 0; taken < instance::kMostWaiting; ++taken) {
            const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) {
                // Nothing more to accept, or a start that gave up before it was accepted; else
                // out of descriptors or memory.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    accept_after = Clock::now() + kFailureRest;
                }
                return;
            }
            FileHandle connection(client);
            if (answer(connection)) continue;
            if (waiting.size() == instance::kMostWaiting) waiting.erase(waiting.begin());
            waiting.push_back({std::move(connection), Clock::now() + instance::kRequestWait});
        }
    }

    // Serves a start whose connection can be read: true when it is done with.
    bool answer(FileHandle& connection) {
        const int client = posix::fd_of(connection);
        char request = 0;
        const ssize_t got = ::recv(client, &request, 1, 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
        if (got != 1) return true;
        const char answered = answers.serve(
            request, [client](char word) { (void)::send(client, &word, 1, MSG_NOSIGNAL); });
        if (answered == instance::kEndingAnswer && held.size() < instance::kMostHeld) {
            held.push_back(std::move(connection));
        }
        return true;
    }
};

InstanceGuard::InstanceGuard() = default;
InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() = default;

void InstanceGuard::release() {
    state_.reset();
}

void InstanceGuard::set_ending() {
    if (state_) state_->answers.set_ending();
}

Result<std::filesystem::path, IoError> posix::single_instance_folder() {
    if (auto runtime = full_path_from_environment("XDG_RUNTIME_DIR")) {
        if (is_own_private_folder(*runtime, OpenMode::refuse)) return *runtime;
    }
    // Else a folder of the user's own making in the user's own places, never a name in a shared
    // folder that another user could take first. The first of them that can be named is the
    // one, so that every start of the user's picks the same.
    auto home = user_cache_home();
    if (!home) home = user_data_home();
    if (home) {
        if (auto own = private_folder_in(*home, "quarn-launcher", Parents::make)) return *own;
    }
    return Err{own_error("there is no private runtime folder for the single-instance lock")};
}

namespace {

// Sets up the socket and the thread of the first instance, which holds `lock` already, in the
// folder that `folder` has open.
Result<InstanceGuard, IoError> become_first(FileHandle folder, FileHandle lock,
                                            const std::string& socket_name,
                                            const sockaddr_un& address,
                                            std::function<void()> on_second_start) {
    const int folder_fd = posix::fd_of(folder);
    // A socket left behind by a first instance that was killed stands in the way; the lock
    // says that nobody serves it any more.
    if (::unlinkat(folder_fd, socket_name.c_str(), 0) != 0 && errno != ENOENT) {
        return Err{errno_error(errno)};
    }

    auto state = std::make_unique<InstanceGuard::State>(std::move(on_second_start));
    // Room for every connection the thread may hold or wait for, so that it never allocates.
    state->held.reserve(instance::kMostHeld);
    state->waiting.reserve(instance::kMostWaiting);
    state->fds.reserve(instance::kMostWaiting + 2);
    state->lock = std::move(lock);
    state->folder = std::move(folder);
    state->socket_name = socket_name;
    // From here on, dropping `state` removes the socket file again.
    state->listener = FileHandle(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!state->listener.is_open()) return Err{errno_error(errno)};
    const int listen_fd = posix::fd_of(state->listener);
    if (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd, kBacklog) != 0) {
        return Err{errno_error(errno)};
    }
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Err{errno_error(errno)};
    state->stop_read = FileHandle(pipe_fds[0]);
    state->stop_write = FileHandle(pipe_fds[1]);

    auto server = start_thread([s = state.get()] { s->serve(); });
    if (!server) {
        return Err{own_error(std::string("cannot start the thread that answers second starts: ") +
                             server.error().code.message())};
    }
    state->server = std::move(*server);
    return InstanceGuard(std::move(state));
}

}  // namespace

Result<InstanceStart, IoError> start_single_instance(const std::string& identifier,
                                                     std::function<void()> on_second_start) {
    if (!instance::is_instance_identifier(identifier)) {
        return Err{own_error("no single-instance lock can be named after \"" + identifier + "\"")};
    }
    auto folder_path = posix::single_instance_folder();
    if (!folder_path) return Err{std::move(folder_path).error()};
    auto folder =
        posix::open_at(AT_FDCWD, folder_path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!folder) return Err{std::move(folder).error()};
    const std::string lock_name = identifier + ".lock";
    const std::string socket_name = identifier + ".socket";
    const auto address = socket_address(*folder, *folder_path, socket_name);
    if (!address) return Err{address.error()};
    auto lock = open_lock(posix::fd_of(*folder), lock_name, *folder_path / lock_name);
    if (!lock) return Err{std::move(lock).error()};
    const int lock_fd = posix::fd_of(*lock);

    const instance::StartSteps steps{
        .become_first = [&]() -> Result<std::optional<InstanceGuard>, IoError> {
            int taken = ::flock(lock_fd, LOCK_EX | LOCK_NB);
            while (taken != 0 && errno == EINTR) taken = ::flock(lock_fd, LOCK_EX | LOCK_NB);
            if (taken != 0) {
                if (errno == EWOULDBLOCK) return std::optional<InstanceGuard>();
                return Err{errno_error(errno)};
            }
            // The folder stays open with the guard: the address may name it by its descriptor.
            auto guard = become_first(std::move(*folder), std::move(*lock), socket_name, *address,
                                      std::move(on_second_start));
            if (!guard) return Err{std::move(guard).error()};
            return std::optional<InstanceGuard>(std::move(*guard));
        },
        .knock = [&](Clock::duration answer_wait) { return knock(*address, answer_wait); },
    };
    return instance::run_start(steps);
}

}  // namespace quarn
