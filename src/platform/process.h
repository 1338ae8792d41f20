#pragma once

// Starting other programs: the game, the prerequisite installer, and the desktop's own programs
// that the shell hands folders to.
//
// A program is started from its file with a list of arguments that reaches it unchanged: no
// shell and no command line is ever built from them on POSIX (the Windows body joins them with
// the standard quoting rules). The child gets the launcher's environment and standard streams
// and nothing else of ours: every other descriptor is closed in the child, whatever flags it was
// opened with, and signal dispositions and the signal mask start from the defaults. On Windows
// the child inherits copies of the three standard handles alone, named in the list of handles to
// inherit, and no creation flag is added.
//
// Game files come from manifests, which carry no permission bits, so `start_program` and
// `run_program` make the program file executable for its owner first. That change is made on
// the file itself, never through a link: a link standing where the program belongs is refused,
// and so is a file with more than one name (a hard link), whose other names may lie outside the
// launcher's folders.
//
// Every child is reaped: each program has a waiter thread of its own that collects it when it
// ends, so a finished game never lingers as a zombie, also a program that `run_program` stopped
// waiting for. The waiter is made before the program is started; when it cannot be made,
// nothing is started and the start fails. Windows keeps nothing of an ended process that nobody
// holds a handle to, so there the handles of a program that is not waited for are closed at its
// start and no waiter is needed.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/fs.h"

namespace quarn {

struct ProgramStart {
    std::filesystem::path program;
    // The arguments after the program's own name, each as UTF-8 text.
    std::vector<std::string> arguments;
    // The child's working folder; none keeps the launcher's own.
    std::optional<std::filesystem::path> working_folder;
};

// Starts the program and waits for its end without a time limit. Its exit code, or 128 plus the
// signal's number when a signal ended it; the system's error when it could not be started.
//
// The wait ends early when `stop` fires: the launcher that is closing does not wait for an
// installer that may run for minutes. The result is then the system's error for a cancelled
// operation (ECANCELED, or ERROR_CANCELLED on Windows); the program itself goes on running and
// is still reaped when it ends, as a program that start_program started is.
Result<int, IoError> run_program(const ProgramStart& start, std::stop_token stop = {});

// Starts the program and returns as soon as it runs; the program's waiter reaps it in the
// background. The system's error when it could not be started.
Result<void, IoError> start_program(const ProgramStart& start);

// Starts a program of the system's, found by its name on the search path (PATH) as a shell
// finds a command, and returns as soon as it runs; like start_program's, its waiter reaps it in
// the background. Its file belongs to the system, not to the launcher, so it is started as it
// is: nothing about it is changed first. The system's error when no such program can be
// started. On Windows the name is looked for in the system folder, then the Windows folder, then
// the full paths on PATH, never in the current folder or the launcher's own, where a file
// placed by someone else could stand in for the system's program.
Result<void, IoError> start_system_program(const std::string& name,
                                           const std::vector<std::string>& arguments);

// Shows the folder in the desktop's file manager and does not wait for it: the system's opener
// ("explorer.exe" on Windows, "xdg-open" elsewhere) started as start_system_program starts a
// program, with the folder as its only argument.
Result<void, IoError> show_folder(const std::filesystem::path& folder);

// Waits until every program that start_program or start_system_program has started so far, and
// every one that run_program stopped waiting for, has ended and been reaped, or the deadline
// passes; true when none is left. Tests use it to see
// that no zombie remains. On Windows nothing is left to reap, and it answers true at once.
bool wait_for_started_programs(std::chrono::steady_clock::time_point deadline);

}  // namespace quarn
