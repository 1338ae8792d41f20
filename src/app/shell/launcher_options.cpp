/*
 * Gathers the options that test and demo builds add: the test switches, read only when
 * automation_built_in() is true, and then, in a QUARN_DEMO build, the bar printer. The demo's
 * observer is set after the automation's, so a build with both keeps the demo's whenever
 * QUARN_DEMO_PRINT_BAR is 1.
 */
#include "app/shell/launcher_options.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell/automation_commands.h"
#include "app/shell/bar_line_log.h"

namespace quarn {
namespace {

// Only a whole unsigned decimal above zero counts: "1500ms", "-5", "0" or a number too large for
// the type gives nullopt, and the self-update then keeps its own limit.
std::optional<std::chrono::milliseconds> milliseconds_of(std::string_view text) {
    unsigned long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return std::chrono::milliseconds(value);
}

void add_test_options(int argc, char** argv, LauncherOptions& options) {
    if (!automation_built_in()) return;
    // Starts at 1, past the program's name; switches it does not know, --minimized among them, are
    // passed over.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--automation") {
            options.shell.automation = true;
        } else if (argument == "--test-event" && i + 2 < argc) {
            options.shell.early_events.emplace_back(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (argument == "--test-file-host" && i + 1 < argc) {
            options.file_host = argv[++i];
        } else if (argument == "--test-update-limits" && i + 2 < argc) {
            options.update_request_limit = milliseconds_of(argv[i + 1]);
            options.update_deadline = milliseconds_of(argv[i + 2]);
            i += 2;
        } else if (argument == "--test-no-start-up") {
            options.start_up = false;
        }
    }
    if (!options.shell.automation) return;
    // Shared by the observer and the command hook, so the test commands read the very events that
    // the observer recorded.
    auto events = std::make_shared<EventRecord>();
    options.observe_event = [events](std::string_view name, std::string_view json) {
        events->record(name, json);
    };
    options.extra_command = [events](ShellWindow& window, std::string_view command,
                                     std::string_view args, CommandReply& reply) {
        return run_automation_command(window, command, args, reply, *events);
    };
    options.extra_window_event = report_window_event_to_page;
}

void add_demo_options(LauncherOptions& options) {
#ifdef QUARN_DEMO
    const char* print = std::getenv("QUARN_DEMO_PRINT_BAR");
    if (print == nullptr || std::string_view(print) != "1") return;
    auto log = std::make_shared<BarLineLog>();
    options.observe_event = [log](std::string_view name, std::string_view json) {
        if (auto line = log->next(name, json)) {
            std::fprintf(stdout, "%s\n", line->c_str());
            // Flushed line by line, so a script reading through a pipe sees each line as it comes.
            std::fflush(stdout);
        }
    };
#else
    (void)options;
#endif
}

}  // namespace

LauncherOptions launcher_options(int argc, char** argv) {
    LauncherOptions options;
    add_test_options(argc, argv, options);
    add_demo_options(options);
    return options;
}

}  // namespace quarn
