#include "app/shell/guard_keeper.h"

#include <utility>

namespace quarn {

void GuardKeeper::keep(InstanceGuard guard) {
    std::lock_guard lock(mutex_);
    guard_.emplace(std::move(guard));
    if (ending_) guard_->set_ending();
}

void GuardKeeper::set_ending() {
    std::lock_guard lock(mutex_);
    ending_ = true;
    if (guard_) guard_->set_ending();
}

void GuardKeeper::release() {
    std::lock_guard lock(mutex_);
    if (guard_) guard_->release();
}

}  // namespace quarn
