#pragma once

// The reports that the updater's tasks and jobs send back to the session.
//
// A job never sees the session: it is handed a ReportSink and calls it with each report, and
// the session wraps every Report into its own message and puts it on its channel. A sink never
// blocks, and a report that no longer reaches anyone (the session has ended) is dropped without
// telling the job, which carries on to its end.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "manifest/documents.h"
#include "updater/download_error.h"
#include "updater/host_error.h"
#include "updater/install_error.h"
#include "updater/progress.h"

namespace quarn {

using InstallResult = Result<void, InstallError>;

// The check task has asked the file host what is published. Each part carries its own
// outcome: a failed configuration does not keep the build or the notes from being reported.
struct CheckFinished {
    // The verified configuration, or why there is none.
    Result<Config, HostError> configResult;
    // The latest build together with its manifest, both verified and consistent, or the first
    // reason why there is no such pair.
    Result<std::pair<Latest, Manifest>, HostError> updateResult;
    // The patch notes; none when they could not be fetched or read.
    std::optional<Notes> notes;
    // Whether the check was forced (by play), as start_check said.
    bool forced = false;

    friend bool operator==(const CheckFinished&, const CheckFinished&) = default;
};

// The apply job, or the finishing of an interrupted apply, has ended.
struct ApplyFinished {
    InstallResult result;

    friend bool operator==(const ApplyFinished&, const ApplyFinished&) = default;
};

// An interrupted apply cannot be finished yet: these files are still to be fetched.
struct FilesMissing {
    std::vector<FileEntry> files;

    friend bool operator==(const FilesMissing&, const FilesMissing&) = default;
};

// The verify or the move job has done this whole percent of its work (0 to 100).
struct JobProgress {
    std::uint8_t percent = 0;

    friend bool operator==(const JobProgress&, const JobProgress&) = default;
};

// The verify job has ended; the manifest paths of the damaged or missing files.
struct VerifyFinished {
    std::vector<std::string> damaged;

    friend bool operator==(const VerifyFinished&, const VerifyFinished&) = default;
};

// The move job has ended; `folder` is the target exactly as the job was given it.
struct MoveFinished {
    InstallResult result;
    std::filesystem::path folder;

    friend bool operator==(const MoveFinished&, const MoveFinished&) = default;
};

// The uninstall job has ended.
struct UninstallFinished {
    InstallResult result;

    friend bool operator==(const UninstallFinished&, const UninstallFinished&) = default;
};

// A running download job's progress, at most every 100 ms and once more at its end.
struct DownloadProgress {
    ProgressReport report;

    friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// A download job has ended; its last report. `jobId` is the session's number of the job.
struct DownloadFinished {
    DownloadResult result;
    std::uint64_t jobId = 0;

    friend bool operator==(const DownloadFinished&, const DownloadFinished&) = default;
};

using Report = std::variant<ApplyFinished, FilesMissing, JobProgress, VerifyFinished, MoveFinished,
                            UninstallFinished, DownloadProgress, DownloadFinished, CheckFinished>;

using ReportSink = std::function<void(Report)>;

}  // namespace quarn
