#pragma once

// The shell as the session sees it (SessionShell), on the launcher's window: the session's
// events go to the page, its minimize to the window, and the one LauncherState that it
// registers is kept here for the page's commands and the window-event hook.
//
// The window exists only once the toolkit runs, so it is attached in the setup hook, before
// anything can send through it; a call that comes earlier goes nowhere. Every call may come
// from any thread: the window carries the work to its main thread, in the order of the calls,
// and keeps the events that come before the page listens (window.h).
//
// One LauncherState is kept, the first one registered, for the rest of the program; a second
// registration is refused and the shell keeps nothing of it, so its session is stopped as the
// caller drops it.
//
// An observer may see every event on its way out, on the sending thread (a test build's record
// of the events, the demo's line of the bar); it must be quick and must not throw.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/session/launcher_state.h"
#include "app/shell/window.h"

namespace quarn {

class WindowSessionShell final : public SessionShell {
public:
    using EventObserver = std::function<void(std::string_view name, std::string_view json)>;

    explicit WindowSessionShell(EventObserver observer = {});

    // The window from now on. Main thread, in the setup hook.
    void attach(ShellWindow& window);
    // The attached window, or null before attach.
    ShellWindow* window() const { return window_.load(); }

    void send_event(std::string_view name, std::string_view json) override;
    void minimize_main_window() override;
    bool register_state(std::shared_ptr<LauncherState> state) override;

    // The registered state, or null while the session has not registered one.
    std::shared_ptr<LauncherState> launcher_state() const;

private:
    EventObserver observer_;
    std::atomic<ShellWindow*> window_{nullptr};
    mutable std::mutex mutex_;  // guards state_
    std::shared_ptr<LauncherState> state_;
};

}  // namespace quarn
