#include "updater/check_task.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "core/thread.h"
#include "core/unicode.h"
#include "manifest/document_rules.h"
#include "manifest/signed.h"
#include "updater/host.h"

namespace quarn {

namespace {

using Kind = HostError::Kind;

// The three stages of one check. Every fetch goes through fetch(), which notices when a wait
// was cut short by the stop token: from then on the check is abandoned and what it found so far
// no longer counts.
class Stages {
public:
    Stages(const FileHost& host, std::uint64_t highest_sequence, std::stop_token stop)
        : host_(host), highest_sequence_(highest_sequence), stop_(std::move(stop)) {}

    bool abandoned() const { return abandoned_; }

    Result<Config, HostError> config_stage() {
        auto client = host_client(host_.allowLocalHttp);
        if (!client) return Err{std::move(client).error()};
        auto config = fetch_signed(*client, "config.json", &verify_config);
        if (!config) return config;
        if (auto rule = check_config(*config); !rule) {
            return Err{HostError::from(std::move(rule).error())};
        }
        // The backend address must pass the same rule as the file host itself: with the
        // built-in file host it must be https.
        auto backend = parse_url(config->backendUrl);
        if (!backend || !is_allowed_address(*backend, host_.allowLocalHttp)) {
            return Err{HostError::of(Kind::addressNotAllowed)};
        }
        return config;
    }

    Result<std::pair<Latest, Manifest>, HostError> update_stage() {
        auto client = host_client(host_.allowLocalHttp);
        if (!client) return Err{std::move(client).error()};
        auto latest = fetch_signed(*client, "game/latest.json", &verify_latest);
        if (!latest) return Err{std::move(latest).error()};
        if (auto rule = check_latest(*latest); !rule) {
            return Err{HostError::from(std::move(rule).error())};
        }
        if (latest->sequence < highest_sequence_) return Err{HostError::of(Kind::olderSequence)};

        auto manifest = fetch_signed(*client, latest->manifest, &verify_manifest);
        if (!manifest) return Err{std::move(manifest).error()};
        if (auto rule = check_manifest(*manifest, *latest); !rule) {
            return Err{HostError::from(std::move(rule).error())};
        }
        return std::pair{std::move(*latest), std::move(*manifest)};
    }

    std::optional<Notes> notes_stage() {
        auto client = host_client(host_.allowLocalHttp);
        if (!client) return std::nullopt;
        auto body = fetch(*client, "game/notes.json");
        if (!body) return std::nullopt;
        return parse_notes(*body);
    }

private:
    Result<std::string, HostError> fetch(const HostClient& client, std::string_view path) {
        auto body = get_host_document(client, host_, path, stop_);
        // A wait cut short by the stop ends as requestFailed; an answer that came in time
        // (a 404, say) is a result of its own even if the stop follows right after.
        if (!body && body.error().kind == Kind::requestFailed && stop_.stop_requested()) {
            abandoned_ = true;
        }
        return body;
    }

    template <class Record>
    Result<Record, HostError> fetch_signed(
        const HostClient& client, const std::string& path,
        Result<Record, DocumentError> (*verify)(std::string_view, std::string_view,
                                                const Ed25519PublicKey&)) {
        auto body = fetch(client, path);
        if (!body) return Err{std::move(body).error()};
        auto signature = fetch(client, path + ".sig");
        if (!signature) return Err{std::move(signature).error()};
        if (!is_valid_utf8(*signature)) return Err{HostError::of(Kind::badSignature)};
        auto record = verify(*body, *signature, host_.documentKey);
        if (!record) return Err{HostError::from(std::move(record).error())};
        return std::move(*record);
    }

    const FileHost& host_;
    std::uint64_t highest_sequence_;
    std::stop_token stop_;
    bool abandoned_ = false;
};

// Requests a stop of `target` when the deadline passes, unless it is itself stopped first.
class DeadlineTimer {
public:
    // Starts the timer's thread; false when the system refuses it.
    bool start(std::chrono::steady_clock::time_point deadline, std::stop_source target) {
        auto thread = start_thread([this, deadline, target](std::stop_token cancelled) mutable {
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, cancelled, deadline, [] { return false; });
            if (!cancelled.stop_requested()) target.request_stop();
        });
        if (!thread) return false;
        thread_ = std::move(*thread);
        return true;
    }

private:
    std::mutex mutex_;  // only for the wait; guards nothing
    std::condition_variable_any wake_;
    std::jthread thread_;  // last: it must end before the members it uses go
};

}  // namespace

void check_task(CheckRequest request, std::stop_token shutdown) {
    // One stop source cuts every wait of the stages short: the runtime's shutdown or the
    // forced check's deadline, whichever comes first.
    std::stop_source stop_stages;
    std::stop_callback forward_shutdown(shutdown, [&] { stop_stages.request_stop(); });
    std::optional<DeadlineTimer> timer;
    if (request.timeLimit) {
        timer.emplace();
        if (!timer->start(std::chrono::steady_clock::now() + *request.timeLimit, stop_stages)) {
            // A check that must end within its limit cannot be made without its timer; it
            // reports what a check whose limit passed reports.
            request.sink(CheckFinished{Err{HostError::of(Kind::requestFailed)},
                                       Err{HostError::of(Kind::requestFailed)}, std::nullopt,
                                       request.forced});
            return;
        }
    }

    Stages stages(*request.fileHost, request.highestSequence, stop_stages.get_token());
    auto config = stages.config_stage();
    auto update =
        stages.abandoned() ? Err{HostError::of(Kind::requestFailed)} : stages.update_stage();
    auto notes = stages.abandoned() ? std::nullopt : stages.notes_stage();
    timer.reset();

    if (stages.abandoned()) {
        if (shutdown.stop_requested()) return;  // the runtime is going: nobody waits for it
        request.sink(CheckFinished{Err{HostError::of(Kind::requestFailed)},
                                   Err{HostError::of(Kind::requestFailed)}, std::nullopt,
                                   request.forced});
        return;
    }
    request.sink(
        CheckFinished{std::move(config), std::move(update), std::move(notes), request.forced});
}

}  // namespace quarn
