// Tries to become the first instance of "com.quarn.test" and writes one line to its standard
// output: "first", "shown", "unreachable" or "error <message>". A first instance then writes
// "knock" for every later start that it shows its window to, and stays until it receives
// SIGTERM. SIGUSR1 makes it an instance on its way out: it tells later starts that it is
// ending, and writes "ending" once it does.
//
//   single_instance_probe [--wait]
//
// With --wait the probe reads its standard input to the end before it starts, so that a test
// can let several probes go at the same moment by closing one pipe.

#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "platform/single_instance.h"

namespace {

void say(std::string_view line) {
    std::string text(line);
    text += '\n';
    // One write per line, so that the lines of the guard's thread never mix with others.
    (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

// The guard answers as soon as it exists, which can be before this start has said "first";
// knocks that come that early are told after it, so that "first" is always the first line.
std::mutex output_mutex;
bool said_first = false;
int early_knocks = 0;

void on_knock() {
    const std::lock_guard lock(output_mutex);
    if (said_first) {
        say("knock");
    } else {
        ++early_knocks;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before the guard's thread starts, so that the thread inherits the mask and the
    // signal reaches sigwait below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    if (argc > 1 && std::string_view(argv[1]) == "--wait") {
        char c;
        while (::read(STDIN_FILENO, &c, 1) > 0) {
        }
    }

    auto start = quarn::start_single_instance("com.quarn.test", on_knock);
    if (!start) {
        say("error " + start.error().message);
        return 2;
    }
    if (const auto* second = std::get_if<quarn::SecondStart>(&*start)) {
        say(*second == quarn::SecondStart::shown ? "shown" : "unreachable");
        return 0;
    }
    {
        const std::lock_guard lock(output_mutex);
        say("first");
        for (; early_knocks > 0; --early_knocks) say("knock");
        said_first = true;
    }
    auto& guard = std::get<quarn::InstanceGuard>(*start);
    for (;;) {
        int signal = 0;
        sigwait(&stop, &signal);
        if (signal != SIGUSR1) break;
        guard.set_ending();
        say("ending");
    }
    return 0;
}
