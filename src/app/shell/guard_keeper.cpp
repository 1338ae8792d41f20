/*
 * Holds the single-instance guard under one mutex, beside two flags that outlive any guard.
 * ending_ is passed on to every guard kept or taken later; after released_ is set, no guard is
 * kept again. take_back checks both flags, takes the lock with the mutex free, and checks
 * released_ again before storing the guard. lend_guard_to_installer ties lend and take_back to the
 * self-update hooks.
 */
#include "app/shell/guard_keeper.h"

#include <cstdio>
#include <utility>
#include <variant>

namespace quarn {

void GuardKeeper::keep(InstanceGuard guard) {
    std::lock_guard lock(mutex_);
    guard_.emplace(std::move(guard));
    if (ending_) guard_->set_ending();
}

void GuardKeeper::lend() {
    std::lock_guard lock(mutex_);
    guard_.reset();
}

GuardKeeper::TakeBack GuardKeeper::take_back(const std::string& identifier,
                                             std::function<void()> on_second_start) {
    {
        std::lock_guard lock(mutex_);
        if (released_) return TakeBack::ended;
        if (guard_) return TakeBack::held;
    }
    // The mutex is free here, because this call may wait for another launcher's answer, and
    // set_ending or release must not block meanwhile.
    auto started = start_single_instance(identifier, std::move(on_second_start));
    if (!started) {
        std::fprintf(stderr, "the launcher cannot hold its single-instance lock again: %s\n",
                     started.error().message.c_str());
        return TakeBack::failed;
    }
    auto* guard = std::get_if<InstanceGuard>(&*started);
    // No guard: another launcher answered and was asked to show itself, so nothing is kept.
    if (!guard) return TakeBack::anotherLauncher;

    std::lock_guard lock(mutex_);
    // The way out ran meanwhile: the guard taken is dropped again on return.
    if (released_) return TakeBack::ended;
    guard_.emplace(std::move(*guard));
    if (ending_) guard_->set_ending();
    return TakeBack::held;
}

void GuardKeeper::set_ending() {
    std::lock_guard lock(mutex_);
    ending_ = true;
    if (guard_) guard_->set_ending();
}

void GuardKeeper::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    guard_.reset();
}

void lend_guard_to_installer(SelfUpdateHooks& hooks, GuardKeeper& keeper, std::string identifier,
                             std::function<void()> on_second_start) {
    // A started installer finds the lock free: it may start the new launcher at once.
    hooks.before_installer_start = [&keeper] { keeper.lend(); };
    hooks.after_failed_start = [&keeper, identifier = std::move(identifier),
                                on_second_start = std::move(on_second_start)] {
        // Only held lets the launcher go on; anotherLauncher, ended and failed all stop it.
        return keeper.take_back(identifier, on_second_start) == GuardKeeper::TakeBack::held;
    };
}

}  // namespace quarn
