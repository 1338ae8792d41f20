#pragma once

// The blocking file jobs: checking every installed file (repair), moving the game to another
// folder, removing it, applying a downloaded build, and finishing an apply that was cut short.
//
// Each job runs on a blocking thread of the session's runtime, is the only writer of the game
// folder (and of the move's target) while it runs, runs to its end without looking at any
// cancellation, and reports only through its sink: the verify and move jobs send rising whole
// percents on the way (at most 101 of them), and every job sends exactly one final report.

#include <filesystem>

#include "manifest/documents.h"
#include "updater/apply.h"
#include "updater/report.h"

namespace quarn {

// Checks every file of the installed build by its SHA-256: JobProgress, then VerifyFinished
// with the damaged or missing files' paths in manifest order.
void verify_job(std::filesystem::path folder, ReportSink sink);

// Moves the installation from the folder to the target: copies every file, checks each copy,
// writes the target's record and removes the game from the old folder. A failure after the
// checks removes the copy again, leaving the target as it was and the old folder untouched.
// Ends with MoveFinished carrying the target as given.
void move_job(std::filesystem::path folder, std::filesystem::path target, ReportSink sink);

// Removes the installation: UninstallFinished.
void uninstall_job(std::filesystem::path folder, ReportSink sink);

// Applies a downloaded build through the host operation: ApplyFinished.
void apply_job(std::filesystem::path folder, Manifest manifest, InstallFromStaging install,
               ReportSink sink);

// Completes the apply that the record says was started, when every file it needs is staged or
// already in place (ApplyFinished); otherwise names the files still to fetch (FilesMissing).
void finish_interrupted_apply(std::filesystem::path folder, ReportSink sink);

}  // namespace quarn
