#pragma once

// Where the program keeps its single-instance guard, for the threads that end its hold.
//
// The self-update gives the hold up before its installer starts (the installer starts the new
// launcher, which must find the lock free), on the start-up task's thread. The way out, on the
// main thread, first has the guard tell later starts that this launcher is ending, as the
// window goes, so that no start is told "shown" by a launcher that can show nothing any more;
// it gives the hold up last, once the session has ended. A guard kept after the way out has
// begun is told so at once.

#include <mutex>
#include <optional>

#include "platform/single_instance.h"

namespace quarn {

class GuardKeeper {
public:
    // Keeps the guard in place of the one kept before, if any. Any thread.
    void keep(InstanceGuard guard);
    // Later starts are told that this launcher is ending, by the guard kept now and by any
    // kept later. Returns once an answer in progress has been given. Any thread.
    void set_ending();
    // Gives up the hold of the guard kept, if any. Any thread.
    void release();

private:
    std::mutex mutex_;  // guards guard_ and ending_
    std::optional<InstanceGuard> guard_;
    bool ending_ = false;
};

}  // namespace quarn
