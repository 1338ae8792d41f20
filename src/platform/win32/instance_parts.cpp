#include "platform/win32/instance_parts.h"

// sddl.h and aclapi.h need windows.h first.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/win32/errors.h"
#include "platform/win32/file_ops.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace quarn::win32 {
namespace {

using instance::Clock;
using instance::Heard;

}  // namespace

InstanceNames instance_names(std::string_view identifier, std::wstring_view user_sid,
                             unsigned long session) {
    const std::wstring name = utf8_to_wide(identifier) + L"-" + std::wstring(user_sid);
    return InstanceNames{
        .mutex = L"Local\\" + name,
        .pipe = L"\\\\.\\pipe\\" + name + L"-" + std::to_wstring(session),
    };
}

std::wstring instance_security_text(std::wstring_view user_sid) {
    return L"D:P(A;;GA;;;" + std::wstring(user_sid) + L")";
}

Result<OwnSids, IoError> own_sids() {
    auto user = own_account();
    if (!user) return Err{windows_error(user.error())};
    auto owner = process_token_record(TokenOwner);
    if (!owner) return Err{windows_error(owner.error())};
    auto default_owner = sid_text(reinterpret_cast<const TOKEN_OWNER*>(owner->get())->Owner);
    if (!default_owner) return Err{last_windows_error()};
    return OwnSids{.user = std::move(*user), .default_owner = std::move(*default_owner)};
}

bool is_own_owner(std::wstring_view owner, const OwnSids& own) {
    // The Administrators group owns what an elevated administrator makes; whoever may act as
    // that group controls the machine already, so its objects are trusted too.
    constexpr std::wstring_view kAdministrators = L"S-1-5-32-544";
    return !owner.empty() &&
           (owner == own.user || owner == own.default_owner || owner == kAdministrators);
}

Result<std::wstring, IoError> object_owner(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = ::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                        &owner, nullptr, nullptr, nullptr, &descriptor);
    if (got != ERROR_SUCCESS) return Err{windows_error(got)};
    std::wstring text =
        owner != nullptr ? sid_text(owner).value_or(std::wstring()) : std::wstring();
    ::LocalFree(descriptor);
    return text;
}

bool io_begun(BOOL result) {
    return result || ::GetLastError() == ERROR_IO_PENDING;
}

IoEnd finish_io(HANDLE handle, OVERLAPPED& overlapped, bool begun, HANDLE stop, DWORD timeout_ms,
                DWORD* bytes) {
    DWORD transferred = 0;
    if (!begun) return IoEnd::failed;
    const HANDLE events[2] = {overlapped.hEvent, stop};
    const DWORD woke = ::WaitForMultipleObjects(stop != nullptr ? 2 : 1, events, FALSE, timeout_ms);
    if (woke != WAIT_OBJECT_0) {
        // The operation must be over before its OVERLAPPED goes; a cancelled one ends at once.
        ::CancelIoEx(handle, &overlapped);
        (void)::GetOverlappedResult(handle, &overlapped, &transferred, TRUE);
        if (woke == WAIT_OBJECT_0 + 1) return IoEnd::stopped;
        return woke == WAIT_TIMEOUT ? IoEnd::timed_out : IoEnd::failed;
    }
    if (!::GetOverlappedResult(handle, &overlapped, &transferred, FALSE)) return IoEnd::failed;
    if (bytes != nullptr) *bytes = transferred;
    return IoEnd::done;
}

DWORD wait_ms(Clock::duration duration) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(ms, 0, INFINITE - 1));
}

Heard knock_on_pipe(const std::wstring& pipe, Clock::duration answer_wait,
                    const std::function<void(unsigned long process)>& grant) {
    const auto deadline = Clock::now() + answer_wait;
    // SECURITY_IDENTIFICATION: whoever serves the pipe may learn who knocks, but never act as
    // this user.
    FileHandle connection = own_handle(::CreateFileW(
        pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!connection.is_open()) return Heard::nothing;
    const HANDLE handle = handle_of(connection);
    // The right to take the foreground is the start's, which the user has just made: it is
    // handed to the first launcher before that launcher is asked to come forward.
    ULONG server = 0;
    if (::GetNamedPipeServerProcessId(handle, &server) && server != 0) grant(server);

    const FileHandle event = own_object(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.is_open()) return Heard::nothing;
    OVERLAPPED overlapped{};
    overlapped.hEvent = handle_of(event);
    DWORD count = 0;
    const char request = instance::kShowRequest;
    bool begun = io_begun(::WriteFile(handle, &request, 1, nullptr, &overlapped));
    if (finish_io(handle, overlapped, begun, nullptr, wait_ms(deadline - Clock::now()), &count) !=
            IoEnd::done ||
        count != 1) {
        return Heard::nothing;
    }
    char answer = 0;
    begun = io_begun(::ReadFile(handle, &answer, 1, nullptr, &overlapped));
    if (finish_io(handle, overlapped, begun, nullptr, wait_ms(deadline - Clock::now()), &count) !=
            IoEnd::done ||
        count != 1) {
        return Heard::nothing;
    }
    if (answer == instance::kShownAnswer) return Heard::shown;
    if (answer != instance::kEndingAnswer) return Heard::nothing;
    // The first sends nothing more: the read ends when it closes its end, as it does when it
    // gives up its lock or ends.
    for (;;) {
        begun = io_begun(::ReadFile(handle, &answer, 1, nullptr, &overlapped));
        if (finish_io(handle, overlapped, begun, nullptr, INFINITE, &count) != IoEnd::done) {
            return Heard::ending;
        }
    }
}

}  // namespace quarn::win32
