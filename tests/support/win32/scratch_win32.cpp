/*
 * Creates and removes per-test temporary folders on Windows and reads, writes and lists files
 * through the wide-character Win32 calls. snapshot_tree builds on list_tree, write_time_text and
 * read_test_file, one line per entry with its relative path, raw last-write time and, for files,
 * content. Paths pass between UTF-8 strings and wide paths through the win32 conversions.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/win32/wide.h"
#include "support/scratch.h"
#include "support/win32/windows_support.h"

// The Windows body of the portable part of support/scratch.h: temporary folders, test files and
// listings. Mounts, running programs, forked children and open gates are POSIX tools; tests
// that need them are POSIX tests, and the Windows test support has no body for them.

namespace quarn::test {
namespace {

// The last-write time as its 64-bit FILETIME count of 100 ns units, printed in decimal; "?" when
// the attributes cannot be read.
std::string write_time_text(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return "?";
    const auto t = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                   data.ftLastWriteTime.dwLowDateTime;
    return std::to_string(t);
}

}  // namespace

TempFolder::TempFolder() {
    // Counter, process id and tick count make names differ across threads and test processes;
    // CreateDirectoryW fails on an existing name, so a clash just tries again, up to 100 times.
    static std::atomic<unsigned> counter{0};
    wchar_t base[MAX_PATH + 1] = {};
    if (::GetTempPathW(MAX_PATH + 1, base) == 0) throw std::runtime_error("no temporary folder");
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name =
            std::wstring(base) + L"quarn-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
        if (::CreateDirectoryW(name.c_str(), nullptr)) {
            path_ = name;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code keeps the destructor from throwing; a folder that cannot be removed is left
    // behind.
    std::filesystem::remove_all(path_, ec);
}

void set_modified_time(const std::filesystem::path& path, long long seconds, long nanoseconds) {
    // Unix seconds become FILETIME units: 11,644,473,600 seconds lie between 1601 and 1970, at
    // 10,000,000 units a second. Seconds 0 with 250 nanoseconds gives 116444736000000000 + 2.
    const long long units = (seconds + 11'644'473'600LL) * 10'000'000LL + nanoseconds / 100;
    (void)set_file_time(path, static_cast<std::uint64_t>(units));
}

void write_test_file(const std::filesystem::path& path, std::string_view content) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // CREATE_ALWAYS truncates an existing file; share mode 0 holds the file exclusively until the
    // handle closes.
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path.string());
    DWORD written = 0;
    // Empty content skips WriteFile, and written stays 0, which matches size 0.
    const BOOL done =
        content.empty() ||
        ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    ::CloseHandle(h);
    if (!done || written != content.size())
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_test_file(const std::filesystem::path& path) {
    // The sharing flags let it read a file that another handle holds open for writing or deletion.
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string out;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
            ::CloseHandle(h);
            // A failure after part of the file was read still gives "<missing>", dropping what was
            // read.
            return "<missing>";
        }
        if (n == 0) break;
        out.append(buffer, n);
    }
    ::CloseHandle(h);
    return out;
}

std::vector<std::string> list_tree(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // Iteration stops at the first error instead of throwing, so a missing folder gives an empty
    // list.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = win32::wide_to_utf8(it->path().lexically_relative(folder).native());
        std::replace(rel.begin(), rel.end(), '\\', '/');
        // A link to a folder gets no '/' and is not descended into.
        if (it->is_directory(ec) && !it->is_symlink(ec)) rel += '/';
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> snapshot_tree(const std::filesystem::path& folder) {
    std::error_code ec;
    // symlink_status makes a dangling link at the folder count as present.
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
        return {"<missing> " + folder.string()};
    }
    std::vector<std::string> out;
    for (const std::string& rel : list_tree(folder)) {
        const auto path = folder / win32::utf8_to_wide(rel);
        std::string line = rel + " " + write_time_text(path);
        // Folders carry only their time; files also carry their content.
        if (!rel.ends_with('/')) line += " " + read_test_file(path);
        out.push_back(line);
    }
    // When the path is a file, list_tree gives nothing, and this one line describes it instead.
    if (!std::filesystem::is_directory(folder, ec)) {
        out.push_back("file " + write_time_text(folder) + " " + read_test_file(folder));
    }
    return out;
}

}  // namespace quarn::test
