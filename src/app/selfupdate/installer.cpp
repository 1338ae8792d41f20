#include "app/selfupdate/installer.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/selfupdate/update_request.h"
#include "platform/own_folder.h"

namespace quarn {

namespace {

// The time left before the deadline, rounded up to whole milliseconds so that a request held
// to it cannot give up before the deadline; zero once it has passed.
std::chrono::milliseconds time_left(UpdateClock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - UpdateClock::now());
    return std::max(left, std::chrono::milliseconds::zero());
}

// A request that ran out of time at the deadline failed because of the deadline, not because
// of its own limit.
UpdateError classify(UpdateError error, UpdateClock::time_point deadline) {
    if (error == UpdateError::requestFailed && UpdateClock::now() >= deadline) {
        return UpdateError::deadlinePassed;
    }
    return error;
}

// The private folder, made afresh: whatever an earlier update left there is removed first
// (a link in its place is removed as a link).
Result<void, UpdateError> make_private_folder(const std::filesystem::path& folder) {
    if (auto removed = remove_tree(folder); !removed) return Err{UpdateError::ioFailed};
    if (folder.has_parent_path()) {
        if (auto made = create_folders(folder.parent_path()); !made) {
            return Err{UpdateError::ioFailed};
        }
    }
    if (auto made = create_private_folder(folder); !made) return Err{UpdateError::ioFailed};
    return ok;
}

Result<DownloadedInstaller, UpdateError> download_installer(const SelfUpdateSettings& settings,
                                                            const Url& url,
                                                            UpdateClock::time_point deadline,
                                                            std::stop_token stop) {
    const auto path = settings.work_folder / std::string(kInstallerFileName);
    auto file = OwnFile::create_new(path, OwnFile::Sharing::ownerOnly);
    if (!file) return Err{UpdateError::ioFailed};

    const auto limit = std::min(settings.request_limit, time_left(deadline));
    if (limit <= std::chrono::milliseconds::zero()) return Err{UpdateError::deadlinePassed};
    auto response = open_update_request(url, limit, stop);
    if (!response) return Err{classify(response.error(), deadline)};

    // A length announced beyond the cap is refused before a byte is written; the count below
    // holds the cap for answers that announce none or announce it falsely.
    if (const auto length = response->header("Content-Length")) {
        std::uint64_t announced = 0;
        const auto [end, error] =
            std::from_chars(length->data(), length->data() + length->size(), announced);
        if (error == std::errc::result_out_of_range ||
            (error == std::errc{} && announced > settings.max_installer_bytes)) {
            return Err{UpdateError::tooLarge};
        }
    }

    Blake2b512 hash;
    std::uint64_t received = 0;
    for (;;) {
        auto piece = response->next_piece(stop);
        if (!piece) return Err{classify(update_request_error(piece.error()), deadline)};
        if (piece->empty()) break;
        if (piece->size() > settings.max_installer_bytes - received) {
            return Err{UpdateError::tooLarge};
        }
        received += piece->size();
        if (auto written = file->write(piece->data(), piece->size()); !written) {
            return Err{UpdateError::ioFailed};
        }
        hash.update(*piece);
    }
    return DownloadedInstaller{path, std::move(*file), hash.finish()};
}

UpdateError signature_error(MinisignError error) {
    switch (error) {
        case MinisignError::wrongKey:
            return UpdateError::wrongKey;
        case MinisignError::badTrustedComment:
            return UpdateError::badTrustedComment;
        case MinisignError::badSignature:
            break;
    }
    return UpdateError::badSignature;
}

}  // namespace

Result<void, UpdateError> start_verified_installer(DownloadedInstaller installer,
                                                   const SelfUpdateHooks& hooks,
                                                   UpdateClock::time_point deadline,
                                                   std::stop_token stop) {
    if (auto made = installer.file.make_executable(); !made) return Err{UpdateError::ioFailed};
    // A program that is still open for writing cannot be started (ETXTBSY).
    if (auto closed = installer.file.close(); !closed) return Err{UpdateError::ioFailed};

    if (stop.stop_requested()) return Err{UpdateError::cancelled};
    if (UpdateClock::now() >= deadline) return Err{UpdateError::deadlinePassed};
    if (hooks.before_installer_start) hooks.before_installer_start();
    const std::vector<std::string> arguments{std::string(kInstallerPassiveSwitch)};
    if (hooks.start_installer && hooks.start_installer(installer.path, arguments)) return ok;
    // What the shell gave up for the installer must be its own again before the launcher goes
    // on; when it is not, the launcher ends instead.
    if (hooks.after_failed_start && !hooks.after_failed_start()) {
        return Err{UpdateError::startFailedReplaced};
    }
    return Err{UpdateError::startFailed};
}

Result<void, UpdateError> install_update(const SelfUpdateSettings& settings,
                                         const SelfUpdateHooks& hooks, const MinisignPublicKey& key,
                                         std::string_view version, const UpdateInstaller& installer,
                                         UpdateClock::time_point deadline, std::stop_token stop) {
    // Both texts are checked before anything is written or fetched.
    const auto signature = read_minisign_signature(installer.signature);
    if (!signature) return Err{UpdateError::badSignature};
    // A signature of another key can never verify: the download would be wasted.
    if (signature->key_id != key.key_id) return Err{UpdateError::wrongKey};
    // The description is not signed: only the trusted comment says which installer the key's
    // owner signed for this version and this platform. It must be exactly that text; whether
    // the key signed it is checked with the file below.
    if (signature->trusted_comment != installer_trusted_comment(version, kUpdatePlatform)) {
        return Err{UpdateError::wrongTrustedComment};
    }
    const auto url = parse_url(installer.url);
    if (!url) return Err{UpdateError::addressNotAllowed};

    if (auto made = make_private_folder(settings.work_folder); !made) return made;
    auto result = [&]() -> Result<void, UpdateError> {
        auto download = download_installer(settings, *url, deadline, stop);
        if (!download) return Err{download.error()};
        if (auto verified = verify_minisign(key, *signature, download->hash); !verified) {
            return Err{signature_error(verified.error())};
        }
        return start_verified_installer(std::move(*download), hooks, deadline, stop);
    }();
    // The installer runs from the folder; on every other road nothing of the update stays.
    if (!result) (void)remove_tree(settings.work_folder);
    return result;
}

}  // namespace quarn
