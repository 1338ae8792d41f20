/*
 * Carries the session's events and minimize request to whichever window is attached, and holds the
 * first launcher state registered.
 */
#include "app/shell/window_session_shell.h"

#include <string>
#include <utility>

namespace quarn {

WindowSessionShell::WindowSessionShell(EventObserver observer) : observer_(std::move(observer)) {}

void WindowSessionShell::attach(ShellWindow& window) {
    window_.store(&window);
}

void WindowSessionShell::send_event(std::string_view name, std::string_view json) {
    // The observer sees each event even before a window is attached, and anything it throws is
    // swallowed so the window still gets the event.
    if (observer_) {
        try {
            observer_(name, json);
        } catch (...) {
        }
    }
    if (ShellWindow* window = window_.load()) {
        window->post_event(std::string(name), std::string(json));
    }
}

void WindowSessionShell::minimize_main_window() {
    if (ShellWindow* window = window_.load()) window->minimize();
}

bool WindowSessionShell::register_state(std::shared_ptr<LauncherState> state) {
    std::lock_guard lock(mutex_);
    // A null state is refused too, leaving a later registration free.
    if (state_ || !state) return false;
    state_ = std::move(state);
    return true;
}

std::shared_ptr<LauncherState> WindowSessionShell::launcher_state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

}  // namespace quarn
