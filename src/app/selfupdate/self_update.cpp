#include "app/selfupdate/self_update.h"

#include <utility>

#include "app/selfupdate/installer.h"
#include "app/selfupdate/minisign.h"
#include "app/selfupdate/update_description.h"
#include "app/selfupdate/update_request.h"
#include "core/json_writer.h"
#include "platform/own_folder.h"

namespace quarn {

namespace {

using End = SelfUpdateOutcome::End;

// The installer of an earlier update stays in the private folder it was started from, since
// the launcher ends at once and nothing is left to remove it. The next start runs only after
// that launcher has ended; when it installs nothing, the folder goes, links in it removed as
// themselves. A failed check removes it too: it says no more than a check that finds no update
// about the earlier installer, and a launcher that is offline for weeks would otherwise keep
// the installer as long. A failure to remove is left for the next start.
void remove_earlier_update(const SelfUpdateSettings& settings) {
    if (!settings.work_folder.empty()) (void)remove_tree(settings.work_folder);
}

SelfUpdateOutcome check_failed(const SelfUpdateSettings& settings, UpdateError error) {
    remove_earlier_update(settings);
    return {End::checkFailed, error};
}

// Fetches the description whole, within the request limit and the size cap.
Result<std::string, UpdateError> fetch_description(const Url& endpoint,
                                                   const SelfUpdateSettings& settings,
                                                   std::stop_token stop) {
    auto response = open_update_request(endpoint, settings.request_limit, stop);
    if (!response) return Err{response.error()};
    std::string body;
    for (;;) {
        auto piece = response->next_piece(stop);
        if (!piece) return Err{update_request_error(piece.error())};
        if (piece->empty()) return body;
        // Checked before the piece is kept, so the buffer never grows past the cap.
        if (piece->size() > settings.max_description_bytes - body.size()) {
            return Err{UpdateError::tooLarge};
        }
        body += *piece;
    }
}

void emit_update_text(const SelfUpdateHooks& hooks, std::string_view text) {
    if (!hooks.emit) return;
    std::string payload;
    json::append_string(payload, text);
    hooks.emit(kLauncherUpdateEvent, payload);
}

}  // namespace

SelfUpdateOutcome self_update(const SelfUpdateSettings& settings, const SelfUpdateHooks& hooks,
                              std::stop_token stop) {
    // Everything up to the check: a failure here tells the page nothing.
    const auto endpoint = update_endpoint(settings.file_host_base);
    if (!endpoint) return check_failed(settings, UpdateError::badSetting);
    const auto key = read_minisign_public_key(settings.update_key);
    if (!key) return check_failed(settings, UpdateError::badSetting);

    auto bytes = fetch_description(*endpoint, settings, stop);
    if (!bytes) return check_failed(settings, bytes.error());
    const auto description = read_update_description(*bytes);
    if (!description) return check_failed(settings, UpdateError::badDescription);
    if (!is_newer_version(description->version, settings.running_version)) {
        remove_earlier_update(settings);
        return {End::noUpdate, std::nullopt};
    }

    // The version is a build identifier: digits and dots, safe to show as it stands.
    emit_update_text(hooks, "Updating the launcher to " + description->version + "\u2026");
    const auto deadline = UpdateClock::now() + settings.update_deadline;
    auto installed = install_update(settings, hooks, *key, description->version,
                                    description->installer, deadline, stop);
    if (!installed) {
        emit_update_text(hooks, "");
        if (installed.error() == UpdateError::startFailedReplaced) {
            return {End::replaced, installed.error()};
        }
        return {End::updateFailed, installed.error()};
    }
    return {End::installerStarted, std::nullopt};
}

StartUpEnd start_up(const SelfUpdateSettings& settings, const SelfUpdateHooks& hooks,
                    const std::function<void()>& start_session, std::stop_token stop) {
    const SelfUpdateOutcome outcome = self_update(settings, hooks, stop);
    if (outcome.end == End::installerStarted) return StartUpEnd::exitAfterUpdate;
    if (outcome.end == End::replaced) return StartUpEnd::replaced;
    if (stop.stop_requested()) return StartUpEnd::stopped;
    if (start_session) start_session();
    return StartUpEnd::sessionStarted;
}

}  // namespace quarn
