#pragma once

// Test support for the Windows body of the platform layer, beside the portable part of
// support/scratch.h and support/environment.h that the files here give a Windows body:
//
// - the test child, a small program (test_child.cpp) that process tests start where the
//   launcher starts the game; it writes a record of how it was started (its arguments as
//   CommandLineToArgvW splits its command line, its working folder) into a folder, and stays
//   running until the test lets it go;
// - registry keys of a test's own, in both views of the registry, removed again afterwards;
// - a file's last-write time set to an exact Windows file time.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarn::test {

// The test child's program file, beside the running test program.
std::filesystem::path test_child_program();

// What one started test child wrote about itself.
struct ChildRecord {
    unsigned long pid = 0;
    std::string folder;                  // its working folder, UTF-8
    std::vector<std::string> arguments;  // after its own name, UTF-8
};

struct ChildOptions {
    bool hold = true;   // stay running until released
    int exit_code = 0;  // the code it ends with
};

// The folder into which the children started while this object lives write their records, and
// the event they wait for, named in the environment that started programs inherit. One at a
// time per process.
class TestChildren {
public:
    explicit TestChildren(const std::filesystem::path& records, ChildOptions options = {});
    // Releases the children and takes the names out of the environment.
    ~TestChildren();
    TestChildren(const TestChildren&) = delete;
    TestChildren& operator=(const TestChildren&) = delete;

    // The next record that a child wrote, or none when none comes before the timeout.
    std::optional<ChildRecord> next_record(
        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Lets every child that holds end; children started afterwards end at once.
    void release();

private:
    std::filesystem::path records_;
    HANDLE hold_ = nullptr;
    std::vector<std::filesystem::path> seen_;
};

// True when the tests run under Wine rather than Windows, for the few cases in which Wine
// answers otherwise than Windows does; a test skips such a case and says why.
bool under_wine();

// The account that runs the tests, as a SID in text form ("S-1-5-21-...").
std::string own_account_sid();

// The access list of a file or folder: whether it is closed to what the folder above passes on,
// and whom it grants anything (the accounts' SIDs in text form). Throws when the file has no
// security descriptor that can be read.
struct AccessList {
    bool is_protected = false;
    std::vector<std::string> grantees;
};
AccessList access_list(const std::filesystem::path& path);

// True while a process with the id runs.
bool process_runs(unsigned long pid);

// A key of the test's own under HKEY_LOCAL_MACHINE\SOFTWARE, in the registry's 64-bit and
// 32-bit views, deleted again (both views) by the destructor.
class ScopedRegistryKey {
public:
    // None when the test may not create keys there (a user who is not an administrator).
    static std::optional<ScopedRegistryKey> create();
    ScopedRegistryKey(ScopedRegistryKey&& other) noexcept;
    ScopedRegistryKey& operator=(ScopedRegistryKey&&) = delete;
    ~ScopedRegistryKey();

    // The key's path below HKEY_LOCAL_MACHINE.
    const std::wstring& path() const { return path_; }
    // Stores a value in one view (KEY_WOW64_64KEY or KEY_WOW64_32KEY); true on success.
    bool set(REGSAM view, const std::wstring& name, DWORD type, const std::vector<BYTE>& bytes);
    // Deletes the value from both views.
    void remove(const std::wstring& name);

private:
    explicit ScopedRegistryKey(std::wstring path) : path_(std::move(path)) {}
    std::wstring path_;
};

// Sets a file's last-write time to the Windows file time (100 ns units since 1601).
bool set_file_time(const std::filesystem::path& path, std::uint64_t file_time);

}  // namespace quarn::test
