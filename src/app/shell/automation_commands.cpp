/*
 * Answers the extra test commands and records the events sent to the page. EventRecord stores each
 * event other than a snapshot as a name with its JSON text, under a mutex, and json() turns that
 * list into an array of [name, payload] pairs. run_automation_command matches the command by name.
 * test_events answers at once on the calling thread, while the other three move the reply into
 * work on a detached thread, so their answers come from off the caller's thread.
 * report_window_event_to_page turns a window event into a test-window-event message.
 */
#include "app/shell/automation_commands.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "core/thread.h"

namespace quarn {
namespace {

const char* event_name(WindowEvent event) {
    switch (event) {
        case WindowEvent::resized:
            return "resized";
        case WindowEvent::minimized:
            return "minimized";
        case WindowEvent::restored:
            return "restored";
        case WindowEvent::focused:
            return "focused";
        case WindowEvent::unfocused:
            return "unfocused";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

// Runs the work on a thread of its own; when none can be started, the work (and the reply it
// holds) is dropped, which refuses the call.
template <class Work>
void on_another_thread(Work work) {
    if (auto thread = start_thread(std::move(work))) thread->detach();
}

}  // namespace

void EventRecord::record(std::string_view name, std::string_view json) {
    if (name == "snapshot") return;
    std::lock_guard lock(mutex_);
    events_.emplace_back(name, json);
}

std::string EventRecord::json() const {
    nlohmann::json list = nlohmann::json::array();
    std::lock_guard lock(mutex_);
    for (const auto& [name, payload] : events_) {
        // Each stored payload is parsed back without exceptions, so the answer nests it as JSON
        // rather than as a quoted string.
        list.push_back({name, nlohmann::json::parse(payload, nullptr, false)});
    }
    return list.dump();
}

bool run_automation_command(ShellWindow& window, std::string_view command,
                            std::string_view args_json, CommandReply& reply,
                            const EventRecord& events) {
    if (command == "test_events") {
        reply.answer(events.json());
        return true;
    }
    if (command == "test_echo") {
        // The arguments are copied into a string because the view would no longer point at live
        // text once this call returns. The reply is moved so that only the thread answers it.
        on_another_thread([reply = std::move(reply), args = std::string(args_json)]() mutable {
            reply.answer(std::move(args));
        });
        return true;
    }
    if (command == "test_post_event") {
        const auto args = nlohmann::json::parse(args_json, nullptr, false);
        // Parsing without exceptions turns malformed text into a value that fails is_object, so
        // bad JSON gets the same refusal as missing keys.
        if (!args.is_object() || !args.contains("name") || !args["name"].is_string() ||
            !args.contains("payload")) {
            reply.refuse("test_post_event needs a name and a payload");
            return true;
        }
        // The name and payload are taken out before the thread starts; dump() re-serializes the
        // payload, so any JSON value, object or not, is posted as text.
        on_another_thread([&window, reply = std::move(reply),
                           name = args["name"].get<std::string>(),
                           payload = args["payload"].dump()]() mutable {
            window.post_event(std::move(name), std::move(payload));
            reply.answer("null");
        });
        return true;
    }
    if (command == "test_present") {
        on_another_thread([&window, reply = std::move(reply)]() mutable {
            window.present();
            reply.answer("null");
        });
        return true;
    }
    // The reply has not been moved, so it is still the caller's to answer.
    return false;
}

void report_window_event_to_page(ShellWindow& window, WindowEvent event) {
    // For a focus change on a window that is not minimized, this sends
    // {"event":"focused","minimized":false}.
    const nlohmann::json payload{{"event", event_name(event)},
                                 {"minimized", window.is_minimized()}};
    window.post_event("test-window-event", payload.dump());
}

}  // namespace quarn
