#pragma once

// The blocking file jobs: checking every installed file (repair), moving the game to another
// folder, removing it, applying a downloaded build, and finishing an apply that was cut short.
//
// Each job runs on a blocking thread of the session's runtime, is the only writer of the game
// folder (and of the move's target) while it runs, and reports only through its sink: the
// verify and move jobs send rising whole percents on the way (at most 101 of them), and every
// job sends exactly one final report. The jobs that write run to their end without looking at
// any cancellation, since one stopped half-way would leave the game neither old nor new; the
// verify job, which only reads, ends within one read when its stop token fires.

#include <filesystem>
#include <stop_token>

#include "manifest/documents.h"
#include "updater/apply.h"
#include "updater/report.h"

namespace quarn {

// Checks every file of the installed build by its SHA-256: JobProgress, then VerifyFinished
// with the damaged or missing files' paths in manifest order. The files are read on up to eight
// threads at once, the job's own and helpers that it starts and waits for; a helper that the
// system refuses leaves its share to the others. Only the job's own thread sends reports.
// When `stop` fires, every reader stops before its next read, also inside a large file, and
// the job ends with VerifyFinished naming nothing: a check cut short finds nothing.
void verify_job(std::filesystem::path folder, ReportSink sink, std::stop_token stop = {});

// Moves the installation from the folder to the target: copies every file, checks each copy,
// flushes the copies to disk, writes the target's record and removes the game from the old
// folder. A failure after the checks removes the copy again, leaving the target as it was and
// the old folder untouched. A target inside the game's own ".launcher" is refused
// (insideLauncher), one that already holds a game too (folderHasGame). Ends with MoveFinished
// carrying the target as given.
//
// While it copies, the move keeps a record of its own in the target's ".launcher" (named below),
// written before the first file is copied and removed once the target's installed.json is in
// place. A move that is killed part-way leaves it behind with its partial copy; the next move to
// that target knows the copy for one of its own by it, takes the files it names out again and
// starts afresh, where a ".launcher" of anyone else's would refuse the target.
void move_job(std::filesystem::path folder, std::filesystem::path target, ReportSink sink);

// The name of that record in the target's ".launcher"; it has the form of installed.json, with
// the manifest being copied.
inline constexpr const char* kUnfinishedMoveName = "moving.json";

// Removes the installation: UninstallFinished.
void uninstall_job(std::filesystem::path folder, ReportSink sink);

// Applies a downloaded build through the host operation: ApplyFinished.
void apply_job(std::filesystem::path folder, Manifest manifest, InstallFromStaging install,
               ReportSink sink);

// Completes the apply that the record says was started, when every file it needs is staged or
// already in place (ApplyFinished); otherwise names the files still to fetch (FilesMissing).
void finish_interrupted_apply(std::filesystem::path folder, ReportSink sink);

}  // namespace quarn
