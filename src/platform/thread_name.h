#pragma once

// Names the calling thread, so that the launcher's long-lived threads can be told apart in the
// system's tools (a debugger, `top -H`, a crash report).

#include <string_view>

namespace quarn {

// Gives the calling thread the name, cut to what the system keeps (15 bytes on Linux). A
// failure is ignored: a thread without a name works the same.
void name_this_thread(std::string_view name);

}  // namespace quarn
