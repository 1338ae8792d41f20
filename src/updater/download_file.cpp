#include "updater/download_file.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/fs.h"
#include "updater/host_address.h"

namespace quarn {

namespace {

constexpr std::size_t kHashBuffer = 1 << 20;
// Pieces from the network are small; gathering them into fewer, larger writes keeps the system
// calls per gigabyte low. Four downloads in flight hold a megabyte between them.
constexpr std::size_t kWriteBuffer = 256 * 1024;

// The partial file while an attempt writes it, with its write buffer. Whatever is buffered
// reaches the file at `flush`, which every road out of the body loop takes.
class PartialFile {
public:
    // A small file needs no more buffer than its own size.
    PartialFile(OutputFile file, std::uint64_t size) : file_(std::move(file)) {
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

    Result<void, IoError> close() { return file_.close(); }

private:
    OutputFile file_;
    std::vector<char> buffer_;
};

// Ends the file with `error` after flushing the partial file; a failed flush wins, because it
// says more about what is now on disk.
DownloadError flush_then(PartialFile& file, DownloadError error) {
    if (auto flushed = file.flush(); !flushed) return download_error_from_io(flushed.error());
    return error;
}

DownloadError from_http(HttpError error) {
    switch (error) {
        case HttpError::cancelled: return DownloadError::cancelled();
        case HttpError::redirectRefused: return DownloadError::address_not_allowed();
        default: return DownloadError::request_failed();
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
          partial_(part_file_path(context.staging, entry.sha256)),
          final_(context.staging / entry.sha256) {}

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

        std::uint64_t k = 0;
        if (auto info = file_info(partial_)) k = info->size;
        if (k > entry_.size) {
            if (auto removed = remove_file(partial_); !removed)
                return Err{download_error_from_io(removed.error())};
            k = 0;
        }
        // The job credited the partial file before the first attempt. A later attempt follows
        // one that took its credit back, so a partial file that survived that attempt (its
        // removal failed) is credited again here rather than counted as done without being so.
        if (attempt > 0) ctx_.progress.credit(k);
        bytes_in_file_ = k;
        credited_ = k;
        digest_ = Sha256();

        if (k == entry_.size && entry_.size != 0) {
            if (auto hashed = hash_file(partial_, digest_); !hashed) return hashed;
            return finish();
        }

        AttemptResult fetched = fetch(k);
        if (auto* body = std::get_if<DownloadResult>(&fetched); body && *body) return finish();
        return fetched;
    }

    // Steps from the request to the end of the body. Ok means: go on to the final check.
    AttemptResult fetch(std::uint64_t k) {
        auto url = host_url(*ctx_.host, "game/files/" + entry_.sha256);
        if (!url) return Err{DownloadError::address_not_allowed()};
        HttpRequest request{std::move(*url), {}};
        if (k > 0) request.headers.push_back({"Range", "bytes=" + std::to_string(k) + "-"});

        auto response = ctx_.client.send(request, ctx_.cancel);
        if (!response) return Err{from_http(response.error())};

        std::optional<PartialFile> file;
        const int status = response->status();
        if (status == 206 && k > 0) {
            if (auto hashed = hash_file(partial_, digest_); !hashed) return hashed;
            auto opened = OutputFile::open_to_append(partial_);
            if (!opened) return Err{download_error_from_io(opened.error())};
            file.emplace(std::move(*opened), entry_.size - k);
        } else if (status == 416) {
            (void)remove_file(partial_);
            ctx_.progress.take_back(credited_);
            return Retry{};
        } else if (status >= 200 && status <= 299) {
            ctx_.progress.take_back(credited_);
            bytes_in_file_ = 0;
            credited_ = 0;
            auto created = OutputFile::create(partial_);
            if (!created) return Err{download_error_from_io(created.error())};
            file.emplace(std::move(*created), entry_.size);
        } else {
            return Err{DownloadError::http_status(static_cast<std::uint16_t>(status))};
        }

        bool overflow = false;
        for (;;) {
            auto piece = response->next_piece(ctx_.cancel);
            if (!piece) return Err{flush_then(*file, from_http(piece.error()))};
            const std::uint64_t n = piece->size();
            if (n == 0) break;
            if (bytes_in_file_ + n > entry_.size) {
                // Nothing past the entry's size is ever written; the size check below fails.
                overflow = true;
                break;
            }
            if (auto written = file->append(piece->data(), piece->size()); !written)
                return Err{download_error_from_io(written.error())};
            digest_.update(piece->data(), piece->size());
            bytes_in_file_ += n;
            credited_ += n;
            ctx_.progress.add_written(n);
            ctx_.progress.report_progress(false);
            if (ctx_.limiter && !ctx_.limiter->throttle(n, ctx_.cancel))
                return Err{flush_then(*file, DownloadError::cancelled())};
        }
        if (auto flushed = file->flush(); !flushed)
            return Err{download_error_from_io(flushed.error())};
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
            if (auto renamed = rename_file(partial_, final_); !renamed)
                return Err{download_error_from_io(renamed.error())};
            return DownloadResult{};
        }
        (void)remove_file(partial_);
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

DownloadResult hash_file(const std::filesystem::path& path, Sha256& digest) {
    auto file = InputFile::open(path);
    if (!file) return Err{download_error_from_io(file.error())};
    std::vector<char> buffer(kHashBuffer);
    for (;;) {
        auto n = file->read(buffer.data(), buffer.size());
        if (!n) return Err{download_error_from_io(n.error())};
        if (*n == 0) return ok;
        digest.update(buffer.data(), *n);
    }
}

DownloadResult download_file(DownloadContext& context, const FileEntry& entry) {
    return FileDownload(context, entry).run();
}

}  // namespace quarn
