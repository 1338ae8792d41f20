#pragma once

// The parts of the single-instance guard's Windows body (single_instance_win32.cpp) that can be
// looked at on their own: the names of its mutex and pipe, the security descriptor they carry,
// whether a mutex found under the name is the user's own, and a later start's knock on the pipe.
//
// Both names carry the user's SID, so that the users of one machine never meet under one name.
// The mutex lives in the logon session's namespace ("Local\"), which already keeps the
// sessions of one user apart; the pipe namespace is one for the whole machine, so the pipe's
// name also carries the session's number. A name that carries the SID is still no proof: another
// account could make an object of that name first, so the first instance checks the owner of the
// mutex it finds, and creates the pipe's first instance itself (FILE_FLAG_FIRST_PIPE_INSTANCE),
// which fails when anyone else already serves that name (or while an instance of a launcher that
// has just ended lingers, which the guard waits out for a start's patience).

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/fs.h"
#include "platform/single_instance_protocol.h"
#include "platform/win32/handle.h"

namespace quarn::win32 {

struct InstanceNames {
    std::wstring mutex;  // "Local\<identifier>-<SID>"
    std::wstring pipe;   // "\\.\pipe\<identifier>-<SID>-<session>"
};

InstanceNames instance_names(std::string_view identifier, std::wstring_view user_sid,
                             unsigned long session);

// The descriptor, in the system's descriptor language, that admits the user alone, with every
// right, and nobody else: a protected DACL with one entry, so that nothing is inherited.
std::wstring instance_security_text(std::wstring_view user_sid);

// The SIDs that name the running process's user: its own account, and the owner that the
// system gives the objects it creates (the Administrators group for an elevated
// administrator), both as text.
struct OwnSids {
    std::wstring user;
    std::wstring default_owner;
};
Result<OwnSids, IoError> own_sids();

// Whether an object owned by `owner` (a SID as text) was made by this user: its owner is the
// user, the user's default owner, or the Administrators group (an elevated launcher of the
// user's, when the user is an administrator). An object with no owner is nobody's.
bool is_own_owner(std::wstring_view owner, const OwnSids& own);

// The owner of a kernel object, as text.
Result<std::wstring, IoError> object_owner(HANDLE object);

// How an overlapped operation on a pipe ended.
enum class IoEnd { done, stopped, timed_out, failed };

// Whether an overlapped call has begun its operation: it completed at once, or it is pending.
// Call it straight on the call's result, before anything else can change the last error.
bool io_begun(BOOL result);

// Waits for the overlapped operation that was begun on `handle` with `overlapped` (`begun`, as
// io_begun says; its event must be a manual-reset one) until it completes, `stop` (when not null)
// is set, or `timeout_ms` (INFINITE for none) passes. An operation that did not complete is
// cancelled and waited for, so that `overlapped` may go afterwards. `bytes` receives the count
// of a completed read or write.
IoEnd finish_io(HANDLE handle, OVERLAPPED& overlapped, bool begun, HANDLE stop, DWORD timeout_ms,
                DWORD* bytes);

// Owns a handle that a Create call returned, null when it failed (FileHandle takes
// INVALID_HANDLE_VALUE for "none", which files use, and null for a handle of its own).
inline FileHandle own_object(HANDLE object) {
    return object == nullptr ? FileHandle() : own_handle(object);
}

// A duration as a wait's milliseconds, rounded up; never INFINITE.
DWORD wait_ms(instance::Clock::duration duration);

// The process id that serves the other end of a pipe, handed to `grant` before the request is
// sent (the program hands it to AllowSetForegroundWindow), then the request and the answer as
// single_instance_protocol.h has them. A pipe that is missing or busy, and an answer that does
// not come in time, count as nothing heard.
instance::Heard knock_on_pipe(const std::wstring& pipe, instance::Clock::duration answer_wait,
                              const std::function<void(unsigned long process)>& grant);

}  // namespace quarn::win32
