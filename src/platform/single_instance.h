#pragma once

// One launcher per user: a second start hands itself over to the running launcher and ends.
//
// The first start takes a lock that the system releases when its holder ends, however it ends,
// and listens on a local socket beside the lock. A later start that finds the lock taken
// connects to that socket and asks the running launcher to show its window (one byte), waits a
// moment for the one-byte answer and ends; nothing of its own arguments is passed on, so a
// second start with "--minimized" changes nothing. When the lock is taken but nobody answers
// yet (the first start is still setting up its socket, or is ending), the later start tries
// again for a short while, and takes the lock itself should it come free; then it ends. Two
// starts at the same moment therefore leave exactly one launcher.
//
// On Linux the lock is an flock on "<identifier>.lock" and the socket a Unix-domain stream
// socket "<identifier>.socket" (a file, never an abstract name, which any user could take
// first), both in the user's runtime folder: XDG_RUNTIME_DIR when it holds the full path of a
// folder of the user's own with mode 0700, else "quarn-launcher-<user id>" in the temporary
// folder, created private when missing and used only when it is a real folder of the user's
// own. Every descriptor is closed on exec, so a game or an installer that the launcher starts
// never holds the lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/result.h"
#include "platform/fs.h"

namespace quarn {

// The first start's hold on being the one launcher. A thread of the guard answers second
// starts: it runs the callback once for each of them, on that thread, before it answers. It
// does so from the moment the socket listens, which can be before start_single_instance has
// returned, so the callback must cope with a program that is not set up yet (the launcher's has
// no window then, and shows nothing). The callback must not block and must not release or drop
// the guard. Dropping the guard stops and joins the thread, removes the socket and releases the
// lock.
class InstanceGuard {
public:
    struct State;

    explicit InstanceGuard(std::unique_ptr<State> state);
    InstanceGuard(InstanceGuard&&) noexcept;
    InstanceGuard& operator=(InstanceGuard&&) noexcept;
    ~InstanceGuard();

    // Gives the hold up before the guard is dropped, so that a program started next (the
    // self-update's installer, which starts the new launcher) can become the first instance.
    // Later calls do nothing; call it from one thread only.
    void release();

private:
    std::unique_ptr<State> state_;
};

// What a second start did.
enum class SecondStart {
    shown,        // the running launcher answered: it shows its window
    unreachable,  // the lock stayed taken and nobody answered in time
};

using InstanceStart = std::variant<InstanceGuard, SecondStart>;

// Becomes the first instance of the program named by `identifier` (such as
// "com.quarn.launcher") and answers every later start with `on_second_start`, or, when another
// instance holds the lock, asks it to show its window. An error when no runtime folder can be
// had or the lock, the socket or the guard's thread cannot be set up.
Result<InstanceStart, IoError> start_single_instance(const std::string& identifier,
                                                     std::function<void()> on_second_start);

// The runtime folder that holds the lock and the socket, by the rule above.
Result<std::filesystem::path, IoError> single_instance_folder();

}  // namespace quarn
