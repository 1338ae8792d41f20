// quarn-launcher: the launcher's program.
//
// For now it runs the window with its page and answers the page's window commands; every other
// command is refused until the session runs behind the window (the page draws nothing from a
// refusal and keeps its loaded state). The program ends through end_program, whatever ends it.
//
// A build for the window tests (CMake option QUARN_AUTOMATION) also honours
//   --automation                 let WebKit's WebDriver drive the window, and answer the test
//                                commands of automation_commands.h
//   --test-event NAME JSON       send this event as soon as the window exists (repeatable)
// A product build ignores both.

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "app/shell/automation_commands.h"
#include "app/shell/program_end.h"
#include "app/shell/window.h"
#include "app/shell/window_commands.h"

namespace {

quarn::ShellOptions test_options(int argc, char** argv) {
    quarn::ShellOptions options;
    if (!quarn::automation_built_in()) return options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--automation") {
            options.automation = true;
        } else if (argument == "--test-event" && i + 2 < argc) {
            options.early_events.emplace_back(argv[i + 1], argv[i + 2]);
            i += 2;
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const quarn::ShellOptions options = test_options(argc, argv);

    quarn::ShellHooks hooks;
    hooks.on_command = [automation = options.automation](
                           quarn::ShellWindow& window, std::string_view command,
                           std::string_view args, quarn::CommandReply reply) {
        if (quarn::run_window_command(window, command, reply)) return;
        if (automation && quarn::run_automation_command(window, command, args, reply)) return;
        reply.refuse(std::string(command) +
                     " is not available: the launcher's session has not started");
    };
    if (options.automation) hooks.on_window_event = quarn::report_window_event_to_page;

    const auto ran = quarn::run_window(argc, argv, options, std::move(hooks));
    if (!ran) {
        std::fprintf(stderr, "the launcher starts: %s\n", ran.error().c_str());
        quarn::end_program(1);
    }
    quarn::end_program(0);
}
