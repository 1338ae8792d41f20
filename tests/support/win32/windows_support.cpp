/*
 * Gives the Windows bodies of the test helpers that the header declares. TestChildren passes the
 * record folder, the hold event's name and the exit code to test children through environment
 * variables, which programs started afterwards inherit, and then collects the records those
 * children write. Each record is read back by parsing the child's line format, whose fields are
 * hex-encoded UTF-8. ScopedRegistryKey owns a per-process key under HKEY_LOCAL_MACHINE\SOFTWARE in
 * both registry views. The free functions inspect the running account, a file's access list,
 * whether a process is still running and a file's times.
 */
#include "support/win32/windows_support.h"
// sddl.h needs windows.h first.
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/win32/wide.h"
#include "support/scratch.h"

namespace quarn::test {
namespace {

// Passing nullptr for an empty optional deletes the variable, so the destructor can take the names
// out again.
void set_variable(const wchar_t* name, const std::optional<std::wstring>& value) {
    ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}

// Reads two hex digits per output byte, so "ab" gives one byte of value 171; with an odd count the
// last lone digit is dropped, because the loop needs a full pair.
std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::optional<ChildRecord> parse_record(const std::string& text) {
    // The child writes "end" as its last line, so this rejects a record that stops early. Unknown
    // keys are skipped, and a line with no space counts as a key with an empty value.
    if (!text.ends_with("end\n")) return std::nullopt;
    ChildRecord record;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "pid") record.pid = std::stoul(value);
        if (key == "cwd") record.folder = from_hex(value);
        if (key == "arg") record.arguments.push_back(from_hex(value));
    }
    return record;
}

}  // namespace

std::filesystem::path test_child_program() {
    wchar_t self[MAX_PATH + 1] = {};
    // A null module handle names the running test program, so the child is looked for in the same
    // folder.
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    return std::filesystem::path(std::wstring(self, n)).parent_path() / L"quarn_test_child.exe";
}

TestChildren::TestChildren(const std::filesystem::path& records, ChildOptions options)
    : records_(records) {
    std::filesystem::create_directories(records_);
    // The counter, together with the process id, gives every object its own event name, both
    // within one test process and across test processes running side by side.
    static std::atomic<unsigned> counter{0};
    const std::wstring event = L"Local\\quarn-test-hold-" +
                               std::to_wstring(::GetCurrentProcessId()) + L"-" +
                               std::to_wstring(counter.fetch_add(1));
    // The event is manual-reset, so one SetEvent lets every waiting child go and keeps later
    // children from waiting. Without hold it starts out set, and children end at once.
    hold_ = ::CreateEventW(nullptr, TRUE, options.hold ? FALSE : TRUE, event.c_str());
    if (hold_ == nullptr) throw std::runtime_error("cannot create the hold event");
    // These are set in this process's own environment, so a child sees them only if it is started
    // after this object is constructed.
    set_variable(L"QUARN_TEST_CHILD_RECORDS", records_.native());
    set_variable(L"QUARN_TEST_CHILD_HOLD", event);
    set_variable(L"QUARN_TEST_CHILD_EXIT", std::to_wstring(options.exit_code));
}

TestChildren::~TestChildren() {
    // Releasing comes before the names are cleared, so children that still wait are let go before
    // the object disappears.
    release();
    set_variable(L"QUARN_TEST_CHILD_RECORDS", std::nullopt);
    set_variable(L"QUARN_TEST_CHILD_HOLD", std::nullopt);
    set_variable(L"QUARN_TEST_CHILD_EXIT", std::nullopt);
    ::CloseHandle(hold_);
}

void TestChildren::release() {
    ::SetEvent(hold_);
}

std::optional<ChildRecord> TestChildren::next_record(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::error_code ec;
        // This polls every 10 ms until the deadline. The error code swallows a missing or
        // unreadable folder, which then counts as empty.
        for (const auto& entry : std::filesystem::directory_iterator(records_, ec)) {
            const auto& path = entry.path();
            if (path.extension() != L".record") continue;
            // seen_ makes each record come back once. A path is marked seen even when parse_record
            // rejects it, and the order among several new records is whatever the directory
            // iterator gives.
            if (std::find(seen_.begin(), seen_.end(), path) != seen_.end()) continue;
            seen_.push_back(path);
            return parse_record(read_test_file(path));
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // The check relies on Wine's ntdll exporting that function and Windows' ntdll not exporting
    // it.
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string own_account_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        throw std::runtime_error("OpenProcessToken failed");
    }
    DWORD needed = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    // The first call only reports the size. The buffer is made of 8-byte elements so that
    // TOKEN_USER is suitably aligned, with the size rounded up: needed 44 gives 6 elements, or 48
    // bytes.
    std::vector<std::uint64_t> buffer(needed / sizeof(std::uint64_t) + 1);
    const BOOL got = ::GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed);
    ::CloseHandle(token);
    char* text = nullptr;
    if (!got || !::ConvertSidToStringSidA(
                    reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        throw std::runtime_error("the tests' own account cannot be read");
    }
    std::string sid = text;
    ::LocalFree(text);
    return sid;
}

AccessList access_list(const std::filesystem::path& path) {
    AccessList list;
    DWORD needed = 0;
    ::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<std::uint8_t> buffer(needed);
    if (needed == 0 || !::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, buffer.data(),
                                           needed, &needed)) {
        throw std::runtime_error("no security descriptor for " + path.string());
    }
    const auto descriptor = static_cast<PSECURITY_DESCRIPTOR>(buffer.data());
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    list.is_protected = (control & SE_DACL_PROTECTED) != 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    // A missing or null DACL returns a list with only is_protected filled in and no grantees.
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present || !acl) {
        return list;
    }
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(acl, i, &ace)) continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        // Only allow entries name a grantee; deny entries and other kinds are skipped.
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        char* text = nullptr;
        if (::ConvertSidToStringSidA(const_cast<DWORD*>(&allowed->SidStart), &text)) {
            list.grantees.emplace_back(text);
            ::LocalFree(text);
        }
    }
    return list;
}

bool process_runs(unsigned long pid) {
    const HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (h == nullptr) return false;
    // A zero timeout tests without waiting. A process that has ended is signalled and counts as
    // not running, and so does a pid that cannot be opened.
    const bool runs = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    ::CloseHandle(h);
    return runs;
}

std::optional<ScopedRegistryKey> ScopedRegistryKey::create() {
    static std::atomic<unsigned> counter{0};
    const std::wstring path = L"SOFTWARE\\QuarnTest-" + std::to_wstring(::GetCurrentProcessId()) +
                              L"-" + std::to_wstring(counter.fetch_add(1));
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | view, nullptr, &key, nullptr) != ERROR_SUCCESS) {
            // This temporary object's destructor deletes the key in whichever views were already
            // created before it goes.
            ScopedRegistryKey partial(path);  // removes what was made
            return std::nullopt;
        }
        ::RegCloseKey(key);
    }
    return ScopedRegistryKey(path);
}

// The moved-from object is left with an empty path, so its destructor deletes nothing.
ScopedRegistryKey::ScopedRegistryKey(ScopedRegistryKey&& other) noexcept
    : path_(std::exchange(other.path_, std::wstring())) {}

ScopedRegistryKey::~ScopedRegistryKey() {
    if (path_.empty()) return;
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        (void)::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), view, 0);
    }
}

bool ScopedRegistryKey::set(REGSAM view, const std::wstring& name, DWORD type,
                            const std::vector<BYTE>& bytes) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_SET_VALUE | view, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    const bool done = ::RegSetValueExW(key, name.c_str(), 0, type, bytes.data(),
                                       static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
    ::RegCloseKey(key);
    return done;
}

void ScopedRegistryKey::remove(const std::wstring& name) {
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_ALL_ACCESS | view, &key) !=
            ERROR_SUCCESS) {
            continue;
        }
        (void)::RegDeleteValueW(key, name.c_str());
        ::RegCloseKey(key);
    }
}

bool set_file_time(const std::filesystem::path& path, std::uint64_t file_time) {
    // FILE_FLAG_BACKUP_SEMANTICS lets this open a folder as well as a file, and the share flags
    // let it work while others hold the file open.
    const HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // The time is split into FILETIME's low and high halves, so 0x100000002 gives low 2 and high
    // 1.
    FILETIME t{static_cast<DWORD>(file_time), static_cast<DWORD>(file_time >> 32)};
    // The same time goes to last access and last write; the creation time is left as it was.
    const bool done = ::SetFileTime(h, nullptr, &t, &t) != 0;
    ::CloseHandle(h);
    return done;
}

}  // namespace quarn::test
