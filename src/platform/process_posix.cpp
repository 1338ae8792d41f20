#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/thread.h"
#include "platform/posix/fs_calls.h"
#include "platform/process.h"

namespace quarn {

using posix::errno_error;

namespace {

// A NUL byte cannot reach the system inside a path or an argument: the text would end there and
// something other than what was asked for would be opened or passed.
bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

Result<void, IoError> check_texts(const ProgramStart& start) {
    bool bad = has_nul(start.program.native());
    for (const std::string& arg : start.arguments) bad = bad || has_nul(arg);
    if (start.working_folder) bad = bad || has_nul(start.working_folder->native());
    if (bad) return Err{errno_error(EINVAL)};
    return ok;
}

// Gives the program file its owner's execute bit when it lacks it. The file is opened without
// following a link in its place (a link gives ELOOP), and the bit is changed through that open
// file, so the change lands on the file that was looked at and nowhere else. A file with more
// than one name is refused rather than changed: the same file may stand outside our folders
// too. When the launcher may not change the bit (the file is someone else's), the start goes on
// and the system decides whether it may run the file.
Result<void, IoError> make_executable(const std::filesystem::path& program) {
    FileHandle file(
        ::open(program.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.is_open()) return Err{errno_error(errno)};
    const int fd = static_cast<int>(file.get());
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Err{errno_error(errno)};
    // Only a regular file can be a program; the system would refuse anything else with EACCES.
    if (!S_ISREG(st.st_mode)) return Err{errno_error(EACCES)};
    if ((st.st_mode & S_IXUSR) != 0) return ok;
    if (st.st_nlink != 1) return Err{errno_error(EMLINK)};
    if (::fchmod(fd, (st.st_mode & 07777) | S_IXUSR) != 0 && errno != EPERM) {
        return Err{errno_error(errno)};
    }
    return ok;
}

// The spawn's file actions and attributes, released when the start is over.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attributes_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// How the program's file is found: at its path, or by its name on the search path.
enum class Lookup { path, searchPath };

// Starts the program; the child's pid, or the system's error. The C library reports a failed
// exec (or a failed change of folder) as the result of posix_spawn and reaps that child itself.
Result<pid_t, IoError> spawn(const ProgramStart& start, Lookup lookup) {
    SpawnSetup setup;
    int rc = 0;
    if (start.working_folder) {
        rc = ::posix_spawn_file_actions_addchdir_np(&setup.actions_, start.working_folder->c_str());
        if (rc != 0) return Err{errno_error(rc)};
    }
    // Descriptors that a library opened without close-on-exec must not reach the child either:
    // everything above the standard streams is closed in it.
    rc = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions_, STDERR_FILENO + 1);
    if (rc != 0) return Err{errno_error(rc)};

    // The launcher ignores SIGPIPE (its network code writes to sockets that may be closed), and
    // an ignored signal would stay ignored in the child; the game starts as from the desktop.
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(&setup.attributes_, &none);
    ::posix_spawnattr_setsigdefault(&setup.attributes_, &all);
    rc = ::posix_spawnattr_setflags(&setup.attributes_,
                                    POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc != 0) return Err{errno_error(rc)};

    std::string program = start.program.native();
    std::vector<std::string> arguments = start.arguments;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(program.data());
    for (std::string& arg : arguments) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    rc = lookup == Lookup::searchPath ? ::posix_spawnp(&pid, program.c_str(), &setup.actions_,
                                                       &setup.attributes_, argv.data(), environ)
                                      : ::posix_spawn(&pid, program.c_str(), &setup.actions_,
                                                      &setup.attributes_, argv.data(), environ);
    if (rc != 0) return Err{errno_error(rc)};
    return pid;
}

// How a child's wait ended: its wait status, or the error number of a wait that failed. Plain
// numbers, so that handing it from the waiter to whoever waits for it never allocates.
struct Reaped {
    int status = 0;
    int error = 0;
};

// Waits for the child's end and collects it.
Reaped reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Reaped{0, errno};
    }
    return Reaped{status, 0};
}

// How many waiters have not yet collected their program. Never destroyed: a waiter may still be
// waiting for a game while the launcher's static objects are being torn down.
struct Waiters {
    std::mutex mutex;  // guards `live`
    std::condition_variable all_done;
    std::size_t live = 0;
};

Waiters& waiters() {
    static Waiters* const instance = new Waiters;
    return *instance;
}

void waiter_ended() {
    Waiters& w = waiters();
    {
        std::lock_guard lock(w.mutex);
        --w.live;
    }
    w.all_done.notify_all();
}

// Hands the pid of the started program (or none, when the start failed) to its waiter, which
// exists before the program does.
struct Handoff {
    std::mutex mutex;  // guards `pid` and `given`
    std::condition_variable ready;
    std::optional<pid_t> pid;
    bool given = false;

    void give(std::optional<pid_t> started) {
        {
            std::lock_guard lock(mutex);
            pid = started;
            given = true;
        }
        ready.notify_one();
    }
    std::optional<pid_t> take() {
        std::unique_lock lock(mutex);
        ready.wait(lock, [this] { return given; });
        return pid;
    }
};

// Learns, on the waiter's thread, how the program's wait ended; it must not throw.
using OnReaped = std::function<void(Reaped)>;

// Starts the program with a waiter of its own that reaps it, and returns as soon as it runs.
// The waiter hands the outcome to `on_reaped`, when one is given, once the program is reaped.
Result<void, IoError> start_reaped(const ProgramStart& start, Lookup lookup,
                                   OnReaped on_reaped = {}) {
    // The waiter first: a program that nobody would reap is never started.
    auto handoff = std::make_shared<Handoff>();
    {
        std::lock_guard lock(waiters().mutex);
        ++waiters().live;
    }
    auto waiter = start_thread([handoff, on_reaped = std::move(on_reaped)] {
        if (const auto pid = handoff->take()) {
            const Reaped reaped = reap(*pid);
            if (on_reaped) on_reaped(reaped);
        }
        waiter_ended();
    });
    if (!waiter) {
        waiter_ended();
        return Err{io_error_from(waiter.error().code)};
    }
    // Detached: the game may run long after the launcher has ended, so nothing could join its
    // waiter; the end of the launcher's process ends the waiter with it.
    waiter->detach();

    // The waiter learns the outcome on every way out of here, so that it never waits forever.
    std::optional<pid_t> started;
    struct Give {
        Handoff& handoff;
        std::optional<pid_t>& pid;
        ~Give() { handoff.give(pid); }
    } give{*handoff, started};

    auto pid = spawn(start, lookup);
    if (!pid) return Err{pid.error()};
    started = *pid;
    return ok;
}

}  // namespace

Result<int, IoError> run_program(const ProgramStart& start, std::stop_token stop) {
    if (auto checked = check_texts(start); !checked) return Err{checked.error()};
    if (stop.stop_requested()) return Err{errno_error(ECANCELED)};
    if (auto made = make_executable(start.program); !made) return Err{made.error()};

    // The program's own waiter reaps it and tells this wait; a wait that the stop ends leaves
    // the waiter to collect the program whenever it ends.
    struct Ending {
        std::mutex mutex;  // guards `reaped`
        std::condition_variable_any ended;
        std::optional<Reaped> reaped;
    };
    auto ending = std::make_shared<Ending>();
    auto started = start_reaped(start, Lookup::path, [ending](Reaped reaped) {
        {
            std::lock_guard lock(ending->mutex);
            ending->reaped = reaped;
        }
        ending->ended.notify_all();
    });
    if (!started) return Err{started.error()};

    std::unique_lock lock(ending->mutex);
    if (!ending->ended.wait(lock, stop, [&] { return ending->reaped.has_value(); })) {
        return Err{errno_error(ECANCELED)};
    }
    const Reaped reaped = *ending->reaped;
    if (reaped.error != 0) return Err{errno_error(reaped.error)};
    if (WIFSIGNALED(reaped.status)) return 128 + WTERMSIG(reaped.status);
    return WEXITSTATUS(reaped.status);
}

Result<void, IoError> start_program(const ProgramStart& start) {
    if (auto checked = check_texts(start); !checked) return checked;
    if (auto made = make_executable(start.program); !made) return made;
    return start_reaped(start, Lookup::path);
}

Result<void, IoError> start_system_program(const std::string& name,
                                           const std::vector<std::string>& arguments) {
    const ProgramStart start{name, arguments, std::nullopt};
    if (auto checked = check_texts(start); !checked) return checked;
    return start_reaped(start, Lookup::searchPath);
}

Result<void, IoError> show_folder(const std::filesystem::path& folder) {
    return start_system_program("xdg-open", {folder.native()});
}

bool wait_for_started_programs(std::chrono::steady_clock::time_point deadline) {
    Waiters& w = waiters();
    std::unique_lock lock(w.mutex);
    return w.all_done.wait_until(lock, deadline, [&w] { return w.live == 0; });
}

}  // namespace quarn
