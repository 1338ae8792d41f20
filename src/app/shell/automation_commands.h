#pragma once

// What a build for the window tests answers besides the page's commands, when it runs with
// --automation, so that the tests can see the window's plumbing work end to end:
//
//   test_echo         answers its arguments, from another thread
//   test_post_event   {name, payload}: sends that event to the page from another thread, then
//                     answers null
//   test_present      asks the window, from another thread, to come forward; answers null
//   test_events       every event that the launcher sent to the page so far, snapshots aside,
//                     in order: [[name, payload], ...] (EventRecord below)
//
// and every window event is sent to the page as the event "test-window-event" with the payload
// {"event": <name>, "minimized": <is_minimized()>}. None of this is reached in a product build:
// main asks automation_built_in() before it turns --automation on.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/command_reply.h"
#include "app/shell/window.h"

namespace quarn {

// The events the launcher sent, in order; snapshots are left out, since a download sends one
// every few moments. Any thread.
class EventRecord {
public:
    void record(std::string_view name, std::string_view json);
    // The record as the JSON text test_events answers.
    std::string json() const;

private:
    mutable std::mutex mutex_;  // guards events_
    std::vector<std::pair<std::string, std::string>> events_;
};

// Runs the command when it is one of the above; otherwise leaves the reply and returns false.
bool run_automation_command(ShellWindow& window, std::string_view command,
                            std::string_view args_json, CommandReply& reply,
                            const EventRecord& events);

void report_window_event_to_page(ShellWindow& window, WindowEvent event);

}  // namespace quarn
