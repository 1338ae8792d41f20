#pragma once

// One game file of a download job, brought from the file host into the staging folder.
//
// Files are fetched by content: the address is "game/files/<sha256>" on the file host and the
// staged name is the sha256 itself. The bytes go first into "<sha256>.part" beside it, which
// outlives a cancelled or failed job and is resumed by the next one with a Range request after
// its content has been hashed again from disk. Only a file whose size and SHA-256 match the
// entry gets its final name, by a rename; one that does not match is fetched again, three
// attempts in all.
//
// Per body piece the order is fixed: write, digest, counters, progress report, speed limit. A
// piece is counted as soon as it is written, and the speed limit delays the reading of the next
// piece rather than the writing of this one. The job's stop token is watched while waiting for
// the response, for a piece and for the speed limit, and between the reads that hash a partial
// file again; every one of those waits ends at once when it fires, and what was written so far
// stays in the partial file. When a write fails, only the bytes that reached the partial file
// stay counted as done.
//
// Nothing but a file of the download's own is ever written. A link, a folder or a hard-linked
// file found where the partial file belongs counts as no partial file and is removed without
// being followed; new content goes into a partial file made new (O_CREAT|O_EXCL|O_NOFOLLOW), and
// an existing one is resumed only when it is a regular file with no other name.

#include "manifest/documents.h"
#include "updater/download_context.h"
#include "updater/download_error.h"

namespace quarn {

inline constexpr int kDownloadAttempts = 3;

// Brings one entry into the staging folder. On success the file named by the entry's sha256
// holds exactly the entry's content and the partial file is gone. An entry whose sha256 is not
// 64 lower-case hexadecimal digits is badFile before any path or address is made from it.
DownloadResult download_file(DownloadContext& context, const FileEntry& entry);

}  // namespace quarn
