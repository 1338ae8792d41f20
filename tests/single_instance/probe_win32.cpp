// The Windows single-instance tests' second program (the Linux tests have probe.cpp): it tries
// to become the first instance of IDENTIFIER and writes one line to its standard output:
// "first", "shown", "unreachable" or "error <message>". A first instance then writes "knock"
// for every later start that it shows its window to, and reads lines on its standard input:
// "ending" makes it an instance on its way out (it tells later starts that it is ending, and
// writes "ending" once it does); "end", or the end of the input, gives the guard up and ends
// the probe with exit code 0.
//
//   quarn_instance_probe IDENTIFIER [GO-EVENT]
//
// With GO-EVENT, the name of a manual-reset event, the probe waits until the event is set
// before it starts, so that a test can let several probes go at the same moment.

#include <windows.h>

#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "platform/single_instance.h"

namespace {

void say(std::string_view line) {
    std::string text(line);
    text += '\n';
    DWORD written = 0;
    // One write per line, so that the lines of the guard's thread never mix with others.
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
                &written, nullptr);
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

// The next line of the standard input, none at its end.
bool read_line(std::string& line) {
    line.clear();
    for (;;) {
        char c = 0;
        DWORD got = 0;
        if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) || got == 0) {
            return !line.empty();
        }
        if (c == '\n') return true;
        if (c != '\r') line += c;
    }
}

}  // namespace

// The tests' identifiers and event names are ASCII, which the narrow arguments carry unchanged.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string identifier(argv[1]);
    if (argc > 2) {
        const HANDLE go = ::OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
        if (go == nullptr) return 3;
        ::WaitForSingleObject(go, 60'000);
        ::CloseHandle(go);
    }

    auto start = quarn::start_single_instance(identifier, on_knock);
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
    std::string line;
    while (read_line(line) && line != "end") {
        if (line == "ending") {
            guard.set_ending();
            say("ending");
        }
    }
    guard.release();
    return 0;
}
