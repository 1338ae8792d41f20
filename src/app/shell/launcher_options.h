#pragma once

// The switches that builds for tests and the demo add to the launcher; a product build reads
// none of them, whatever its command line and environment hold.
//
// A build for the window tests (CMake option QUARN_AUTOMATION) honours
//   --automation                 let WebKit's WebDriver drive the window, and answer the test
//                                commands of automation_commands.h (test_events among them)
//   --test-event NAME JSON       send this event as soon as the window exists (repeatable)
//   --test-file-host URL         the file host at URL (https) in place of the built-in one
//   --test-update-limits MS MS   the self-update's limits per request and over the whole update
//   --test-no-start-up           neither self-update nor session: the window as it is before
//                                the session starts
// and ignores those it cannot read. A build for the demo (CMake option QUARN_DEMO) prints the
// bar's line on the standard output each time it changes (bar_line_log.h) when the environment
// variable QUARN_DEMO_PRINT_BAR is 1, for scripts/run.sh on a machine without a display.

#include "app/shell/launcher_main.h"

namespace quarn {

LauncherOptions launcher_options(int argc, char** argv);

}  // namespace quarn
