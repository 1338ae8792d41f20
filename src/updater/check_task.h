#pragma once

// The check task asks the file host what is published: the launcher configuration, the latest
// build with its manifest, and the patch notes. It fetches each document, verifies the
// signatures of the first three, applies the document rules and reports everything in exactly
// one CheckFinished. It decides nothing else; the session keeps the results.
//
// Three stages run one after the other, each with a client of its own: config, update (latest,
// then its manifest on the same client) and notes. No stage's failure stops a later stage.
//
// A forced check (the one that play starts) runs under a time limit over the whole task. When the
// limit passes while a stage still waits, everything is abandoned at once, including results
// already verified, and the report says requestFailed for both the config and the update and
// has no notes. A check that completes is reported as it is, even if the limit passed while it
// was finishing its last step. Without a limit the stages wait as long as the client's own
// time-outs allow. A forced check whose timer thread the system refuses is reported the same
// way as one whose limit passed, without fetching anything.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "manifest/file_host.h"
#include "updater/report.h"

namespace quarn {

struct CheckRequest {
    // None for an ordinary check; the session's limit for a forced one.
    std::optional<std::chrono::milliseconds> timeLimit;
    std::shared_ptr<const FileHost> fileHost;
    // Receives the one CheckFinished.
    ReportSink sink;
    // The highest build sequence the session has accepted; an older latest build is refused.
    std::uint64_t highestSequence = 0;
    // Copied unchanged into the report.
    bool forced = false;
};

// Runs the check on the calling thread (a thread of the session's runtime) and sends one
// CheckFinished to the request's sink. `shutdown` is the runtime's: when it is triggered while
// the task waits, the task ends at once and sends nothing.
void check_task(CheckRequest request, std::stop_token shutdown = {});

}  // namespace quarn
