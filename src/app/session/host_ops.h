#pragma once

// What the session asks of the host system: whether the game is running, the prerequisite
// runtime, starting the game, ending the launcher, and putting a staged build in place.
//
// The session holds the six operations as callables so that tests can stand in for the system;
// default_host_ops gives the real ones. Each is stateless and may be called from any thread:
// the launch job calls three of them on a thread of the session's runtime, the apply job the
// last one. The game's processes are never followed after their start; whether the game still
// runs is learnt only by asking isGameFileInUse again.
//
// The launch job honours the runtime's stop, which fires when the launcher closes: it never
// starts the game after the stop, and waiting for the prerequisite installer ends when the stop
// comes (the installer itself runs on and is reaped when it ends), so a closing launcher is not
// held by an installer that may run for minutes.

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "app/session/session_msg.h"
#include "manifest/documents.h"
#include "updater/apply.h"

namespace quarn {

// Ok, or the system's error of starting (or waiting for) a program.
using OsResult = Result<void, IoError>;

struct HostOps {
    std::function<bool(const std::filesystem::path& folder, const Manifest& manifest)>
        isGameFileInUse;
    std::function<bool()> isPrereqMissing;
    // Waits for the installer until it ends or the stop fires.
    std::function<OsResult(const std::filesystem::path& folder, const Manifest& manifest,
                           std::stop_token stop)>
        runPrereqInstaller;
    std::function<OsResult(const std::filesystem::path& folder, const Manifest& manifest,
                           const Config& config)>
        startGame;
    // Ends the launcher after the game has started (close on play). Called on the thread
    // "session", it only asks the program's one exit path to run and returns at once; the exit
    // path then stops the session and joins its thread before the process ends with exit code 0.
    // It must never wait for the session: the session cannot end while it waits here.
    std::function<void()> exitLauncher;
    InstallFromStaging installFromStaging;
};

// The real operations. `exit_launcher` asks the program's one way out (the shell's) to run,
// which stops the session and its threads before the process ends; see exitLauncher.
HostOps default_host_ops(std::function<void()> exit_launcher);

// True when one of the entries whose path ends in ".exe" (ASCII letters in any case) is a
// program that is running now. Only a regular file at the entry's place is asked about: a link
// there, or anything else that is not a file, counts as not in use.
bool is_game_file_in_use(const std::filesystem::path& folder, const std::vector<FileEntry>& files);

// The manifest with only the entries that is_game_file_in_use asks about, in their order; asking
// about it gives the same answer as asking about the whole manifest. The session asks every two
// seconds and keeps this cut of the installed manifest, so that a game of many thousand files is
// not walked each time.
Manifest game_program_entries(const Manifest& manifest);

// True when the prerequisite runtime is missing: when Windows' registry does not record it as
// installed (platform/prereq.h); never on Linux, where it is a Windows component.
bool is_prereq_missing();

// Runs the manifest's prerequisite installer with "/install", "/quiet", "/norestart" and waits
// for it; its exit code is not looked at. Ok without doing anything when there is none. When
// `stop` fires first, the wait ends with the cancellation error and the installer runs on
// (run_program).
OsResult run_prereq_installer(const std::filesystem::path& folder, const Manifest& manifest,
                              std::stop_token stop = {});

// Starts the game's executable with "-TavoServer={server}" and "-TavoBackend={backendUrl}",
// the game folder as its working folder, and does not wait for it.
OsResult start_game(const std::filesystem::path& folder, std::string_view exe,
                    const Config& config);

// What the launch job is given.
struct LaunchJob {
    std::filesystem::path folder;
    // The installed manifest, shared with the session rather than copied (a large game lists
    // tens of thousands of files); never null.
    std::shared_ptr<const Manifest> manifest;
    Config config;
    std::function<bool()> isPrereqMissing;
    std::function<OsResult(const std::filesystem::path&, const Manifest&, std::stop_token)>
        runPrereqInstaller;
    std::function<OsResult(const std::filesystem::path&, const Manifest&, const Config&)> startGame;
    SessionSender sender;
};

// Installs the prerequisite when the manifest names one and it is missing (its result is
// dropped), starts the game, and sends LaunchFinished with the result of the start. After
// `stop` has fired the game is not started: the report then carries the cancellation error.
// The report is the job's last act, so a job that throws has sent nothing.
void launch_job(LaunchJob job, std::stop_token stop = {});

}  // namespace quarn
