#pragma once

// One launcher per user: a later start hands itself over to the running launcher and ends.
//
// The first start takes a lock that the system releases when its holder ends, however it ends,
// and serves a local channel beside it that only the same user can reach. A later start that
// finds the lock taken connects and asks the running launcher to show its window (one byte),
// waits a moment for the one-byte answer and ends; nothing of its own arguments is passed on,
// so a later start with "--minimized" changes nothing. When the lock is taken but nobody
// answers yet (the first start is still setting up its channel, or has just let go), the later
// start tries again for a short while, and takes the lock itself should it come free; then it
// ends. Two starts at the same moment therefore leave exactly one launcher.
//
// A launcher on its way out (its window gone, a move of the game folder still running to its
// end) answers "ending" instead, once set_ending() has run. A start told so waits, without a
// time limit, until that launcher has given up its lock, and then starts afresh: it becomes the
// first instance, with its own window, or asks whichever launcher came first meanwhile. So a
// start made during the way out is never lost, and two launchers never run on one game folder.
// A launcher that holds the lock and never answers at all (hung) still leaves a later start
// "unreachable" after the short while. The guard's thread waits on every connected start at
// once, so that a connection that never asks (a start that hangs) delays no other start's
// answer. The exchange is single_instance_protocol.h's.
//
// Where the lock and the channel live is each platform's own matter:
//
// - Linux: an flock on "<identifier>.lock" and a Unix-domain stream socket
//   "<identifier>.socket" (a file, never an abstract name, which any user could take first),
//   both in the user's runtime folder: XDG_RUNTIME_DIR when it holds the full path of a folder
//   of the user's own with mode 0700, else "quarn-launcher" in the user's cache home (or data
//   home), created private when missing and used only when it is a real folder of the user's
//   own; never a name in a shared folder (posix/single_instance_folder.h). The lock is used only
//   when it is a regular file of the user's own, and a later start trusts an answer only from a
//   server that runs as the user (its peer credentials), so that nothing left in the folder from
//   a time when it was open to others can answer for the launcher. A folder too deep for a
//   socket's address is reached through its open descriptor (/proc/self/fd). Every descriptor is
//   closed on exec, so a game or an installer that the launcher starts never holds the lock.
// - Windows: a mutex "Local\<identifier>-<user SID>" in the logon session's namespace, owned by
//   the guard's thread (a holder that dies leaves it abandoned, and an abandoned mutex is taken
//   like a free one), and a named pipe "\\.\pipe\<identifier>-<user SID>-<session id>" that
//   refuses remote clients. Both carry a security descriptor that admits the user alone; a mutex
//   of that name that another account made, or a pipe of that name that another program already
//   serves, is refused rather than trusted (win32/instance_parts.h); since an instance of the
//   pipe may linger a moment after a launcher that has just ended, the first instance is tried
//   for a start's patience before the pipe counts as another program's. The guard keeps an
//   instance of the pipe at all times, so that the name is never free for another program. A
//   later start lets the first launcher's process take the foreground (AllowSetForegroundWindow)
//   before it asks, since only a process that the user has just started may hand that right on.
//   No handle is inheritable.

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/result.h"
#include "platform/fs.h"

namespace quarn {

// The first start's hold on being the one launcher. A thread of the guard answers later
// starts: it runs the callback once for each of them that it tells "shown", on that thread,
// before it answers. It does so from the moment the channel listens, which can be before
// start_single_instance has returned, so the callback must cope with a program that is not set
// up yet (the launcher's has no window then, and shows nothing). The callback must not block
// and must not release, drop or end the guard. Dropping the guard stops and joins the thread,
// closes the channel and releases the lock, and lets go the starts that were told "ending".
class InstanceGuard {
public:
    struct State;

    // A guard that holds nothing, as one that has been released.
    InstanceGuard();
    explicit InstanceGuard(std::unique_ptr<State> state);
    InstanceGuard(InstanceGuard&&) noexcept;
    InstanceGuard& operator=(InstanceGuard&&) noexcept;
    ~InstanceGuard();

    // Gives the hold up before the guard is dropped, so that a program started next (the
    // self-update's installer, which starts the new launcher) can become the first instance.
    // Later calls do nothing; call it from one thread only.
    void release();

    // From now on every later start is told that this launcher is ending: the program's way
    // out calls it as its window goes. Returns once an answer in progress has been given, so no
    // start is told "shown" after it has returned. Not at the same time as release().
    void set_ending();

private:
    std::unique_ptr<State> state_;
};

// What a later start did.
enum class SecondStart {
    shown,        // the running launcher answered: it shows its window
    unreachable,  // the lock stayed taken and nobody answered in time
};

using InstanceStart = std::variant<InstanceGuard, SecondStart>;

// Becomes the first instance of the program named by `identifier` (such as
// "com.quarn.launcher": letters, digits, '.', '-' and '_') and answers every later start with
// `on_second_start`, or, when another instance holds the lock, asks it to show its window. An
// error when the identifier is none of those, when no place for the lock can be had (Linux: no
// private runtime folder), or when the lock, the channel or the guard's thread cannot be set up.
Result<InstanceStart, IoError> start_single_instance(const std::string& identifier,
                                                     std::function<void()> on_second_start);

}  // namespace quarn
