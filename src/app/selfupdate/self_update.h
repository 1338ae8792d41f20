#pragma once

// The start-up task and the launcher's self-update.
//
// At every start, before the session, the launcher asks the file host whether a newer launcher
// exists, and installs it when it does:
//
//   1. The update description (update_description.h) is fetched from "launcher/update.json",
//      resolved against the file host's base address, over https only, within the request
//      limit (6 s for the whole request) and a 64 KiB cap.
//   2. Only a version that is a build identifier and newer than the running one is an update.
//      Nothing is shown to the page before one is found. A start that finds none, or whose
//      check fails, removes the private folder of step 4 that an earlier update left (its
//      installer, up to the cap, is of no further use: the launcher that started it has ended).
//   3. The page is told "Updating the launcher to {version}…" (event "launcher-update"), and one
//      deadline (180 s) starts that covers the download, the signature check and the start.
//   4. The installer is streamed from its https address (again within the request limit) into
//      a private folder made afresh (mode 0700), as a new file created exclusively and never
//      through a link, under a size cap (256 MiB), hashed as it arrives.
//   5. Its minisign signature (minisign.h) is checked against the built-in key: key id, file
//      hash and trusted comment, which must be exactly "quarn-launcher <version> <platform>"
//      for the announced version and this platform (update_description.h), so that no other
//      installer signed with the key can pass for this one. The key id and the comment's text
//      are checked before the download. Only then is the file made executable.
//   6. Immediately before the start, the deadline and the stop token are checked once more, the
//      shell's hook runs (it releases the single-instance lock), and the installer is started
//      with its passive switch, "--passive". Nothing waits for it. When the start fails (a file
//      that is no program, a folder where nothing may run), the shell's second hook takes the
//      lock back; if another launcher took it meanwhile, this one must end instead.
//   7. A started installer ends the launcher with exit code 0: start_up reports it, and the
//      shell, which owns the program's one way out, ends the program. On every other road
//      after step 3 the page is told "" (empty), the private folder is removed, and the session
//      starts, unless another launcher took the lock in step 6: then the program ends too.
//
// Everything here is plain code on the calling thread: the shell runs start_up on a thread of
// its own and hands it the stop token that its end fires. Requests, the download and the
// checks all stop within milliseconds of a stop.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/launcher_version.h"
#include "app/selfupdate/builtin_update_key.h"
#include "app/selfupdate/update_error.h"
#include "core/result.h"
#include "core/url.h"
#include "platform/fs.h"

namespace quarn {

inline constexpr std::string_view kLauncherUpdateEvent = "launcher-update";
// The installer's switch for an installation without questions.
inline constexpr std::string_view kInstallerPassiveSwitch = "--passive";
// The installer's file name inside the private folder.
inline constexpr std::string_view kInstallerFileName = "quarn-launcher-installer";
// The caps of what an update may bring, here so that the publisher's tool refuses what a
// launcher would: the description is read whole into memory, the installer is streamed to disk.
inline constexpr std::size_t kMaxUpdateDescriptionBytes = 64 * 1024;
inline constexpr std::uint64_t kMaxInstallerBytes = 256 * 1024 * 1024;

struct SelfUpdateSettings {
    // The file host's base address, builtin_file_host().baseAddress in the program.
    Url file_host_base;
    // The private folder that the installer is downloaded into; removed with all it holds and
    // made afresh for each update, removed again when the update fails, and removed at a start
    // that finds no update. The folders above it are created when missing. The shell passes one
    // inside the launcher's data folder.
    std::filesystem::path work_folder;
    std::string update_key = std::string(builtin_update_key());
    std::string running_version = std::string(kLauncherVersion);
    // Each request's limit, from connecting to the end of its body.
    std::chrono::milliseconds request_limit = std::chrono::seconds(6);
    // One deadline over the download, the signature check and the installer's start.
    std::chrono::milliseconds update_deadline = std::chrono::seconds(180);
    std::size_t max_description_bytes = kMaxUpdateDescriptionBytes;
    std::uint64_t max_installer_bytes = kMaxInstallerBytes;
};

struct SelfUpdateHooks {
    // Sends the event to the page with its JSON payload (here always a JSON string).
    std::function<void(std::string_view name, std::string_view json_payload)> emit;
    // Runs once, right before the installer is started and after the last check of the deadline,
    // so that the shell can release what the installer must not find held (the single-instance
    // lock). It must be quick.
    std::function<void()> before_installer_start;
    // Runs once when the installer could not be started after before_installer_start ran, so
    // that the shell can take back what it released. It answers whether this launcher may go
    // on: false when it cannot (another launcher took the lock meanwhile), and then no session
    // starts and the program must end. Without it the launcher goes on.
    std::function<bool()> after_failed_start;
    // Starts the program with the arguments, inheriting no descriptor of ours, and does not
    // wait for it (the caller reaps it).
    std::function<Result<void, IoError>(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments)>
        start_installer;
};

struct SelfUpdateOutcome {
    enum class End : std::uint8_t {
        noUpdate,          // no newer version described: no event
        checkFailed,       // the check failed before an update was found: no event
        updateFailed,      // an announced update failed: "" was sent
        replaced,          // the installer did not start and after_failed_start said no: ""
                           // was sent, and the program must end
        installerStarted,  // the program must now end with exit code 0
    };
    End end = End::noUpdate;
    std::optional<UpdateError> error;  // why, for checkFailed, updateFailed and replaced
};

// Runs the whole self-update once. Emits "launcher-update" at most twice, as described above.
SelfUpdateOutcome self_update(const SelfUpdateSettings& settings, const SelfUpdateHooks& hooks,
                              std::stop_token stop);

enum class StartUpEnd : std::uint8_t {
    sessionStarted,   // the self-update installed nothing, and start_session was called
    exitAfterUpdate,  // the installer runs: the shell ends the program with exit code 0
    replaced,         // the installer did not start and another launcher runs in this one's
                      // place: the shell ends the program, no session was started
    stopped,          // the stop token was triggered: neither happened
};

// The start-up task: the self-update, then the session on every road on which the launcher goes
// on running: all but a started installer, a launcher replaced by another, and a stop.
StartUpEnd start_up(const SelfUpdateSettings& settings, const SelfUpdateHooks& hooks,
                    const std::function<void()>& start_session, std::stop_token stop);

}  // namespace quarn
