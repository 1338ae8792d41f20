#pragma once

// The launcher's hold on being the one launcher (platform/single_instance.h), kept for the
// program's life and given up by two: the self-update and the way out.
//
// The self-update lends the hold to its installer: right before the installer starts, the
// guard is dropped, so that the new launcher which the installer starts can become the first
// instance. When the installer then cannot be started at all (a file that is no program, a
// folder where nothing may run), this launcher goes on, and it must not go on without the hold,
// or a second start would become a second launcher. So it takes the hold back, by the same rule
// as at its start. Another launcher may have become the first in that moment: then this one,
// like any later start, asks that one to show its window, and ends instead of starting its
// session.
//
// The way out, on the main thread, first has the guard tell later starts that this launcher is
// ending, as the window goes, so that no start is told "shown" by a launcher that can show
// nothing any more; it releases the hold for good last, once the session has ended. A guard
// kept or taken back after the way out has begun is told so at once, and one taken back after
// the release is given up at once, so that nothing answers later starts for a launcher that
// has ended.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/selfupdate/self_update.h"
#include "platform/single_instance.h"

namespace quarn {

class GuardKeeper {
public:
    // Keeps the guard in place of the one kept before, if any. Any thread.
    void keep(InstanceGuard guard);

    // Gives the hold up for the installer that is about to start. Any thread.
    void lend();

    enum class TakeBack : std::uint8_t {
        held,             // this launcher holds it again (or never gave it up)
        anotherLauncher,  // another launcher holds it now, and was asked to show its window
        ended,            // the way out has released it for good: nothing is held
        failed,           // it could not be taken (no runtime folder, no thread): nothing is held
    };

    // Takes the hold again as start_single_instance does, with the identifier and the answer to
    // later starts that the launcher's start used. It may wait for another launcher's answer
    // for a moment. Never on the main thread.
    TakeBack take_back(const std::string& identifier, std::function<void()> on_second_start);

    // Later starts are told that this launcher is ending, by the guard kept now and by any
    // kept later. Returns once an answer in progress has been given. Any thread.
    void set_ending();

    // The way out: gives the hold up for good. Any thread.
    void release();

private:
    std::mutex mutex_;  // guards guard_, ending_ and released_; never held while a guard is taken
    std::optional<InstanceGuard> guard_;
    bool ending_ = false;
    bool released_ = false;
};

// Sets the self-update's two hooks around the installer's start: before it, the keeper's hold
// is lent to the installer; after a failed start it is taken back with `identifier` and
// `on_second_start`, and the launcher goes on only when it holds it again.
void lend_guard_to_installer(SelfUpdateHooks& hooks, GuardKeeper& keeper, std::string identifier,
                             std::function<void()> on_second_start);

}  // namespace quarn
