#pragma once

// The program's one way out, whichever road ends it (the window closed, the game started with
// "close on play", a started update): run the stop that the program registered (the session's,
// which ends its threads' work), flush the standard streams, and leave at once.
//
// Leaving runs no static destructors and no atexit handlers. Threads that are still alive at
// that moment (a detached task, a thread of the toolkit) would otherwise run on while the
// objects they use are destroyed under them. Every file the launcher writes is put in place by
// a rename, so nothing is half written by leaving this way.

#include <functional>

namespace quarn {

// Sets the stop to run on the way out; a later call replaces it. Any thread.
void set_program_stop(std::function<void()> stop);

// Ends the process with the exit code. The first caller runs the stop and ends the process;
// a caller on another thread meanwhile waits for the end, and a call from inside the stop ends
// the process at once with the first call's exit code. Any thread.
[[noreturn]] void end_program(int exit_code);

}  // namespace quarn
