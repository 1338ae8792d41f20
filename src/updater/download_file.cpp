#include "updater/download_file.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "manifest/document_rules.h"
#include "platform/own_file.h"
#include "platform/own_folder.h"
#include "updater/file_hash.h"
#include "updater/host_address.h"
#include "updater/staging.h"

namespace quarn {

namespace {

// Pieces from the network can be small (what arrived since the last one); gathering them into
// fewer, larger writes keeps the system calls per gigabyte low. Four downloads in flight hold a
// megabyte between them.
constexpr std::size_t kWriteBuffer = 256 * 1024;

// The partial file while an attempt writes it, with its write buffer. Whatever is buffered
// reaches the file at `flush`, which every road out of the body loop takes.
class PartialFile {
public:
    // A small file needs no more buffer than its own size.
    PartialFile(OwnFile file, std::uint64_t size) : file_(std::move(file)) {
        buffer_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, kWriteBuffer)));
    }

    Result<void, IoError> append(const char* data, std::size_t size) {
        if (buffer_.size() + size > kWriteBuffer) {
            if (auto flushed = flush(); !flushed) return flushed;
            if (size >= kWriteBuffer) return file_.write(data, size);
        }
        buffer_.insert(buffer_.end(), data, data + size);
        return ok;
    }

    Result<void, IoError> flush() {
        if (buffer_.empty()) return ok;
        auto written = file_.write(buffer_.data(), buffer_.size());
        buffer_.clear();
        return written;
    }

    // The bytes that reached the file, none when the system cannot tell.
    std::optional<std::uint64_t> size_on_disk() const {
        auto size = file_.size();
        return size ? std::optional(*size) : std::nullopt;
    }

    Result<void, IoError> close() { return file_.close(); }

private:
    OwnFile file_;
    std::vector<char> buffer_;
};

DownloadError from_http(HttpError error) {
    switch (error) {
        case HttpError::cancelled:
            return DownloadError::cancelled();
        case HttpError::redirectRefused:
            return DownloadError::address_not_allowed();
        default:
            return DownloadError::request_failed();
    }
}

// One attempt ends the file (ok or an error), or asks for the next attempt.
struct Retry {};
using AttemptResult = std::variant<DownloadResult, Retry>;

class FileDownload {
public:
    FileDownload(DownloadContext& context, const FileEntry& entry)
        : ctx_(context),
          entry_(entry),
          partial_(*part_file_path(context.staging, entry.sha256)),
          final_(*staged_file_path(context.staging, entry.sha256)) {}

    DownloadResult run() {
        for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
            AttemptResult result = run_attempt(attempt);
            if (auto* ended = std::get_if<DownloadResult>(&result)) return std::move(*ended);
        }
        return Err{DownloadError::bad_file(entry_.path)};
    }

private:
    AttemptResult run_attempt(int attempt) {
        if (ctx_.cancel.stop_requested()) return Err{DownloadError::cancelled()};

        auto found = partial_on_disk();
        if (!found) return Err{std::move(found).error()};
        const std::uint64_t k = *found;
        // The job credited the partial file before the first attempt. A later attempt follows
        // one that took its credit back, so a partial file that survived that attempt (its
        // removal failed) is credited again here rather than counted as done without being so.
        if (attempt > 0) ctx_.progress.credit(k);
        bytes_in_file_ = k;
        credited_ = k;
        digest_ = Sha256();

        if (k == entry_.size && entry_.size != 0) {
            auto resumed = resume(OwnFile::Access::read);
            if (!resumed) return Err{std::move(resumed).error()};
            if (!*resumed) return start_over();
            if (auto closed = (*resumed)->close(); !closed)
                return Err{download_error_from_io(closed.error())};
            return finish();
        }

        AttemptResult fetched = fetch(k);
        if (auto* body = std::get_if<DownloadResult>(&fetched); body && *body) return finish();
        return fetched;
    }

    // The length of the partial file that this attempt may resume: 0 when there is none. What
    // stands in its place and is not a file of our own (a link, a folder, a hard-linked file)
    // counts as none and is removed, without following it; so is a file longer than the entry.
    Result<std::uint64_t, DownloadError> partial_on_disk() {
        auto entry = link_info(partial_);
        // Nothing there; any other trouble with the path shows when the file is made.
        if (!entry) return std::uint64_t{0};
        if (entry->is_own_file() && entry->size <= entry_.size) return entry->size;
        if (auto cleared = remove_tree(partial_); !cleared)
            return Err{download_error_from_io(cleared.error())};
        return std::uint64_t{0};
    }

    // Opens the partial file found at the start of the attempt and feeds its bytes into the
    // digest. None when it is no longer a file of our own.
    Result<std::optional<OwnFile>, DownloadError> resume(OwnFile::Access access) {
        auto opened = OwnFile::open_existing(partial_, access);
        if (!opened) return Err{download_error_from_io(opened.error())};
        if (!*opened) return std::optional<OwnFile>();
        OwnFile& file = **opened;
        auto hashed =
            feed_file([&file](char* buffer, std::size_t size) { return file.read(buffer, size); },
                      digest_, ctx_.cancel);
        if (!hashed) {
            if (hashed.error().stopped) return Err{DownloadError::cancelled()};
            return Err{download_error_from_io(hashed.error().io)};
        }
        return std::move(*opened);
    }

    // The partial file changed under the attempt (something else took its place): it is thrown
    // away with its credit, and the next attempt starts from nothing.
    AttemptResult start_over() {
        (void)remove_tree(partial_);
        ctx_.progress.take_back(credited_);
        return Retry{};
    }

    // After a failed write the job counts exactly the bytes that reached the partial file: the
    // rest of what this attempt counted is taken back, and what a failed write of a large piece
    // put there before the disk filled up is counted.
    DownloadError write_failed(const PartialFile& file, const IoError& error) {
        const std::uint64_t on_disk = file.size_on_disk().value_or(0);
        if (credited_ > on_disk) {
            ctx_.progress.take_back(credited_ - on_disk);
            credited_ = on_disk;
        } else if (on_disk > credited_) {
            ctx_.progress.add_written(on_disk - credited_);
            credited_ = on_disk;
        }
        return download_error_from_io(error);
    }

    // Ends the file with `error` after flushing the partial file; a failed flush wins, because
    // it says more about what is now on disk.
    DownloadError flush_then(PartialFile& file, DownloadError error) {
        if (auto flushed = file.flush(); !flushed) return write_failed(file, flushed.error());
        return error;
    }

    // The partial file made new and empty. New content never goes into whatever stood there:
    // that is removed first (a file of an earlier attempt, or a link or a folder). The file is
    // made at once when nothing stands there, as almost always, and only a failure looks.
    Result<OwnFile, DownloadError> create_partial() {
        auto created = OwnFile::create_new(partial_);
        if (created || !link_info(partial_)) {
            if (!created) return Err{download_error_from_io(created.error())};
            return std::move(*created);
        }
        if (auto cleared = remove_tree(partial_); !cleared)
            return Err{download_error_from_io(cleared.error())};
        auto again = OwnFile::create_new(partial_);
        if (!again) return Err{download_error_from_io(again.error())};
        return std::move(*again);
    }

    // Steps from the request to the end of the body. Ok means: go on to the final check.
    AttemptResult fetch(std::uint64_t k) {
        auto url = host_url(*ctx_.host, "game/files/" + entry_.sha256);
        if (!url) return Err{DownloadError::address_not_allowed()};
        HttpRequest request{std::move(*url), {}};
        if (k > 0) request.headers.push_back({"Range", "bytes=" + std::to_string(k) + "-"});
        // Under a speed limit little may be read ahead of the limit: a sixty-fourth of a
        // second of it (the client keeps its bounds), rather than the megabyte that keeps a
        // download at full speed busy.
        // A limit below 64 bytes a second asks for the least, never for the client's default.
        if (ctx_.limiter)
            request.read_ahead =
                static_cast<std::size_t>(std::max<std::uint64_t>(1, ctx_.limiter->limit() / 64));

        auto response = ctx_.client.send(request, ctx_.cancel);
        if (!response) return Err{from_http(response.error())};

        std::optional<PartialFile> file;
        const int status = response->status();
        if (status == 206 && k > 0) {
            auto resumed = resume(OwnFile::Access::readAndAppend);
            if (!resumed) return Err{std::move(resumed).error()};
            if (!*resumed) return start_over();
            file.emplace(std::move(**resumed), entry_.size - k);
        } else if (status == 416) {
            (void)remove_tree(partial_);
            ctx_.progress.take_back(credited_);
            return Retry{};
        } else if (status >= 200 && status <= 299) {
            ctx_.progress.take_back(credited_);
            bytes_in_file_ = 0;
            credited_ = 0;
            auto created = create_partial();
            if (!created) return Err{std::move(created).error()};
            file.emplace(std::move(*created), entry_.size);
        } else {
            return Err{DownloadError::http_status(static_cast<std::uint16_t>(status))};
        }

        bool overflow = false;
        // The download thread's one string for pieces: its storage goes back and forth with the
        // client's transfers and stays with the thread for its next file, so that the bytes of a
        // file never land in memory that must first be mapped.
        thread_local std::string piece;
        for (;;) {
            auto more = response->next_piece(piece, ctx_.cancel);
            if (!more) return Err{flush_then(*file, from_http(more.error()))};
            if (!*more) break;
            const std::uint64_t n = piece.size();
            if (bytes_in_file_ + n > entry_.size) {
                // Nothing past the entry's size is ever written; the size check below fails.
                overflow = true;
                break;
            }
            if (auto written = file->append(piece.data(), piece.size()); !written)
                return Err{write_failed(*file, written.error())};
            digest_.update(piece.data(), piece.size());
            bytes_in_file_ += n;
            credited_ += n;
            ctx_.progress.add_written(n);
            ctx_.progress.report_progress(false);
            if (ctx_.limiter && !ctx_.limiter->throttle(n, ctx_.cancel))
                return Err{flush_then(*file, DownloadError::cancelled())};
        }
        if (auto flushed = file->flush(); !flushed)
            return Err{write_failed(*file, flushed.error())};
        if (auto closed = file->close(); !closed)
            return Err{download_error_from_io(closed.error())};
        if (overflow) bytes_in_file_ = std::numeric_limits<std::uint64_t>::max();
        return DownloadResult{};
    }

    // The final check: the right size and content get the final name; anything else is thrown
    // away with its credit, and the next attempt starts over.
    AttemptResult finish() {
        const std::string hex = to_hex(digest_.finish());
        if (bytes_in_file_ == entry_.size && hex == entry_.sha256) {
            // The rename replaces a file or a link at the final name, never following it; a
            // folder there refuses it, and is removed before the rename is tried again.
            auto renamed = rename_file(partial_, final_);
            if (!renamed) {
                auto there = link_info(final_);
                if (!there || there->kind != FileKind::folder)
                    return Err{download_error_from_io(renamed.error())};
                if (auto cleared = remove_tree(final_); !cleared)
                    return Err{download_error_from_io(cleared.error())};
                if (auto again = rename_file(partial_, final_); !again)
                    return Err{download_error_from_io(again.error())};
            }
            return DownloadResult{};
        }
        (void)remove_tree(partial_);
        ctx_.progress.take_back(credited_);
        return Retry{};
    }

    DownloadContext& ctx_;
    const FileEntry& entry_;
    const std::filesystem::path partial_;
    const std::filesystem::path final_;
    std::uint64_t bytes_in_file_ = 0;
    std::uint64_t credited_ = 0;
    Sha256 digest_;
};

}  // namespace

DownloadResult download_file(DownloadContext& context, const FileEntry& entry) {
    // The sha256 names the file on the file host and in the staging folder: anything but the
    // manifest's form (a "../" among it, say) never becomes a path or an address.
    if (!is_sha256_hex(entry.sha256)) return Err{DownloadError::bad_file(entry.path)};
    return FileDownload(context, entry).run();
}

}  // namespace quarn
