#include "support/thread_limit.h"

#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/scratch.h"

namespace quarn::test {
namespace {

// The child's exit code when it cannot take its own user id.
constexpr int kCannotChangeUser = 125;

}  // namespace

std::optional<int> run_with_thread_limit(unsigned max_threads, const std::function<int()>& body) {
    const pid_t pid = fork_when_quiet();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        // A user id far above any that a system hands out, made unique by the process id, so
        // that the child is the only process the limit counts. Dropping root also drops the
        // capabilities that would let the child pass the limit.
        const auto uid = static_cast<uid_t>(3'000'000'000u + static_cast<unsigned>(::getpid()));
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(kCannotChangeUser);
        // A process that changed its user is no longer dumpable, which would hide its own
        // /proc entries from itself; the sanitizers read them.
        ::prctl(PR_SET_DUMPABLE, 1);
        const rlimit limit{max_threads, max_threads};
        if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(kCannotChangeUser);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) return -1;
    if (WEXITSTATUS(status) == kCannotChangeUser) return std::nullopt;
    return WEXITSTATUS(status);
}

}  // namespace quarn::test
