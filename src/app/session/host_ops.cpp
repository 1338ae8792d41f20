#include "app/session/host_ops.h"

#include <cstddef>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "platform/fs.h"
#include "platform/prereq.h"
#include "platform/process.h"
#include "updater/installed.h"

namespace quarn {

namespace {

// True when the manifest path ends in ".exe" with its letters in any case. Only the last four
// bytes are looked at, so the check costs the same for every entry of a large manifest and
// lower-cases nothing.
bool names_a_program(std::string_view path) {
    constexpr std::string_view kEnding = ".exe";
    if (path.size() < kEnding.size()) return false;
    return equals_ascii_ignoring_case(path.substr(path.size() - kEnding.size()), kEnding);
}

}  // namespace

bool is_game_file_in_use(const std::filesystem::path& folder, const std::vector<FileEntry>& files) {
    for (const FileEntry& entry : files) {
        if (!names_a_program(entry.path)) continue;
        const std::filesystem::path path = join_manifest_path(folder, entry.path);
        // Only a regular file standing in the game folder can be the game. A link in its place
        // was not started by the launcher (starting refuses links), and the apply replaces the
        // link itself, whatever runs at its target; a named pipe or a device is no program, and
        // opening one for writing could wake whatever listens on it. None of them is probed.
        const auto info = link_info(path);
        if (!info || info->kind != FileKind::regular) continue;
        if (is_file_in_use(path)) return true;
    }
    return false;
}

Manifest game_program_entries(const Manifest& manifest) {
    Manifest out = manifest;
    std::erase_if(out.files, [](const FileEntry& entry) { return !names_a_program(entry.path); });
    return out;
}

bool is_prereq_missing() {
    return is_prereq_runtime_missing();
}

OsResult run_prereq_installer(const std::filesystem::path& folder, const Manifest& manifest,
                              std::stop_token stop) {
    if (!manifest.prereq) return ok;
    auto ended = run_program(ProgramStart{join_manifest_path(folder, manifest.prereq->path),
                                          {"/install", "/quiet", "/norestart"},
                                          std::nullopt},
                             std::move(stop));
    // Whatever the installer's exit code says, the game is started after it: a runtime that
    // is already present makes some installers fail.
    if (!ended) return Err{std::move(ended).error()};
    return ok;
}

OsResult start_game(const std::filesystem::path& folder, std::string_view exe,
                    const Config& config) {
    return start_program(
        ProgramStart{join_manifest_path(folder, exe),
                     {"-TavoServer=" + config.server, "-TavoBackend=" + config.backendUrl},
                     folder});
}

namespace {

IoError launch_cancelled() {
    return io_error_from(std::make_error_code(std::errc::operation_canceled));
}

LaunchResult install_then_start(const LaunchJob& job, const std::stop_token& stop) {
    const Manifest& manifest = *job.manifest;
    if (stop.stop_requested()) return Err{launch_cancelled()};
    if (manifest.prereq && job.isPrereqMissing()) {
        // An installer that cannot be started or that fails does not stop the launch.
        (void)job.runPrereqInstaller(job.folder, manifest, stop);
    }
    // The launcher is closing: nothing is started behind its back.
    if (stop.stop_requested()) return Err{launch_cancelled()};
    return job.startGame(job.folder, manifest, job.config);
}

}  // namespace

void launch_job(LaunchJob job, std::stop_token stop) {
    LaunchResult result = install_then_start(job, stop);
    (void)job.sender.send(LaunchFinished{std::move(result)});
}

HostOps default_host_ops(std::function<void()> exit_launcher) {
    HostOps ops;
    ops.isGameFileInUse = [](const std::filesystem::path& folder, const Manifest& manifest) {
        return is_game_file_in_use(folder, manifest.files);
    };
    ops.isPrereqMissing = [] { return is_prereq_missing(); };
    ops.runPrereqInstaller = [](const std::filesystem::path& folder, const Manifest& manifest,
                                std::stop_token stop) {
        return run_prereq_installer(folder, manifest, std::move(stop));
    };
    ops.startGame = [](const std::filesystem::path& folder, const Manifest& manifest,
                       const Config& config) { return start_game(folder, manifest.exe, config); };
    ops.exitLauncher = std::move(exit_launcher);
    ops.installFromStaging = [](const std::filesystem::path& folder, const Manifest& manifest) {
        return install_from_staging(folder, manifest);
    };
    return ops;
}

}  // namespace quarn
