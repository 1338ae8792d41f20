#pragma once

// The part of the self-update that follows an announced update: the installer's download into
// the private folder, its signature check, and its start, all under one deadline.

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string_view>

#include "app/selfupdate/minisign.h"
#include "app/selfupdate/self_update.h"
#include "app/selfupdate/update_description.h"
#include "core/blake2b.h"
#include "core/result.h"
#include "platform/own_file.h"

namespace quarn {

using UpdateClock = std::chrono::steady_clock;

// A downloaded installer whose file is still open for writing, so that it can be made
// executable before anyone can run it, and is closed only then.
struct DownloadedInstaller {
    std::filesystem::path path;
    OwnFile file;
    Blake2b512Digest hash{};
};

// Downloads the installer of `version` and starts it when its signature verifies and binds it
// to that version and this platform, under the deadline. A signature of another key or with
// another trusted comment is refused before anything is fetched. The private folder is left in
// place only when the installer was started.
Result<void, UpdateError> install_update(const SelfUpdateSettings& settings,
                                         const SelfUpdateHooks& hooks, const MinisignPublicKey& key,
                                         std::string_view version, const UpdateInstaller& installer,
                                         UpdateClock::time_point deadline, std::stop_token stop);

// The last step: makes the verified file executable and closes it, then, when the deadline has
// not passed and no stop was asked for, runs the hook and starts the installer with its passive
// switch. A late or stopped start runs neither. When the start fails, after_failed_start runs:
// startFailed when the launcher may go on, startFailedReplaced when it may not.
Result<void, UpdateError> start_verified_installer(DownloadedInstaller installer,
                                                   const SelfUpdateHooks& hooks,
                                                   UpdateClock::time_point deadline,
                                                   std::stop_token stop);

}  // namespace quarn
