#pragma once

// Helpers for the download engine's tests: game files with distinct content served by the
// loopback server the way the file host serves them, and a file host record that points at it.
// Test code only: include it from *_test.cpp files.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <thread>

#include "core/sha256.h"
#include "core/url.h"
#include "manifest/documents.h"
#include "manifest/file_host.h"
#include "support/loopback_server.h"
#include "support/scratch.h"
#include "updater/download_error.h"

namespace quarn {

inline void PrintTo(const DownloadError& e, std::ostream* os) {
    *os << e;
}

}  // namespace quarn

namespace quarn::test {

// A game file whose content is the server's pattern from `offset` on, so that files of the
// same size still differ.
struct HostedFile {
    FileEntry entry;
    std::uint64_t offset = 0;

    std::string content() const { return pattern_bytes(offset, entry.size); }
    // Where the file host serves it.
    std::string target() const { return "/game/files/" + entry.sha256; }
    // The whole file in pieces, resumable when `honour_range` is set.
    Reply reply(bool honour_range = true) const {
        Reply r;
        r.body_size = entry.size;
        r.generator = [offset = offset](std::uint64_t at, std::span<char> out) {
            fill_pattern(offset + at, out);
        };
        r.honour_range = honour_range;
        return r;
    }
};

inline HostedFile hosted_file(std::string path, std::uint64_t size, std::uint64_t offset = 0) {
    HostedFile f;
    f.entry.path = std::move(path);
    f.entry.size = size;
    f.entry.sha256 = sha256_hex(pattern_bytes(offset, size));
    f.offset = offset;
    return f;
}

// Polls until `condition` holds, for at most five seconds; for waiting on another thread.
inline bool eventually(const std::function<bool()>& condition) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Every file and folder under `folder` (links not followed) with the content of each file, to
// show that nothing there changed.
inline std::map<std::string, std::string> tree_with_contents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> out;
    for (const std::string& rel : list_tree(folder)) {
        out[rel] = rel.ends_with('/') ? std::string() : read_test_file(folder / rel);
    }
    return out;
}

// Whether a regular file whose content has no other name stands at the path (not a link, a
// folder or a hard-linked file).
inline bool is_file_of_its_own(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)) &&
           std::filesystem::hard_link_count(path, ec) == 1 && !ec;
}

// The loopback server as the file host, with plain http to it allowed.
inline FileHost loopback_host(const LoopbackServer& server) {
    FileHost host = builtin_file_host();
    host.baseAddress = *parse_url(server.url("/"));
    host.allowLocalHttp = true;
    return host;
}

}  // namespace quarn::test
