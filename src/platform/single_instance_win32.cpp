// The single-instance guard on Windows: a named mutex owned by the guard's thread, and a named
// pipe that the thread serves (single_instance.h, win32/instance_parts.h).
//
// A mutex belongs to the thread that took it, and only that thread can give it back; the thread
// that starts the guard is not the one that releases it (the self-update gives the hold up from
// the start-up task, the way out from the main thread). So the guard's own thread takes the
// mutex, serves the pipe while it holds it, and gives it back before it ends. A holder that dies
// leaves the mutex abandoned, and the next start takes an abandoned mutex like a free one.

#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>

#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/thread.h"
#include "platform/single_instance.h"
#include "platform/single_instance_protocol.h"
#include "platform/win32/errors.h"
#include "platform/win32/handle.h"
#include "platform/win32/instance_parts.h"
#include "platform/win32/wide.h"

namespace quarn {
namespace {

using instance::Clock;
using win32::handle_of;
using win32::IoEnd;

// How long the guard's thread rests after the pipe failed for want of resources.
constexpr DWORD kFailureRestMs = 100;
constexpr DWORD kPipeMode =
    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;

IoError own_error(std::string message) {
    return IoError{IoErrorClass::other, 0, std::move(message)};
}

// Security attributes made from a descriptor's text, which they own; no handle made with them
// is inherited.
class Security {
public:
    explicit Security(const std::wstring& text) {
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                    &descriptor_, nullptr)) {
            error_ = ::GetLastError();
            descriptor_ = nullptr;
        }
        attributes_ = SECURITY_ATTRIBUTES{sizeof attributes_, descriptor_, FALSE};
    }
    ~Security() {
        if (descriptor_ != nullptr) ::LocalFree(descriptor_);
    }
    Security(const Security&) = delete;
    Security& operator=(const Security&) = delete;

    Result<SECURITY_ATTRIBUTES*, IoError> attributes() {
        if (descriptor_ == nullptr) return Err{win32::windows_error(error_)};
        return &attributes_;
    }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
    DWORD error_ = 0;
};

// One instance of the pipe, waiting for a start to connect. Only the first may be the pipe's
// first instance: should anyone else serve the name already, that one fails.
FileHandle create_pipe(const std::wstring& name, SECURITY_ATTRIBUTES* security, bool first) {
    const DWORD open_mode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    return win32::own_handle(::CreateNamedPipeW(name.c_str(), open_mode, kPipeMode,
                                                PIPE_UNLIMITED_INSTANCES, 1, 1, 0, security));
}

}  // namespace

struct InstanceGuard::State {
    explicit State(std::function<void()> on_second_start) : answers(std::move(on_second_start)) {}

    ~State() {
        if (stop.is_open()) ::SetEvent(handle_of(stop));
        if (server.joinable()) server.join();
    }

    FileHandle mutex;
    FileHandle stop;  // a manual-reset event, set when the guard goes
    std::wstring pipe_name;
    std::shared_ptr<Security> security;
    instance::Answers answers;
    // Whether the thread took the mutex and made the pipe, told once.
    std::promise<Result<bool, IoError>> taken;
    std::jthread server;

    // The guard's thread, from taking the mutex to giving it back.
    void run() {
        bool told = false;
        const auto tell = [&](Result<bool, IoError> result) {
            if (!told) taken.set_value(std::move(result));
            told = true;
        };
        const DWORD took = ::WaitForSingleObject(handle_of(mutex), 0);
        if (took == WAIT_TIMEOUT) return tell(false);
        if (took != WAIT_OBJECT_0 && took != WAIT_ABANDONED) {
            return tell(Err{win32::last_windows_error()});
        }
        try {
            auto attributes = security->attributes();
            if (!attributes) {
                tell(Err{attributes.error()});
            } else {
                serve(*attributes, tell);
            }
        } catch (...) {
            tell(Err{own_error("the single-instance guard's thread failed")});
        }
        // Every pipe of ours is closed by now, so that a start that takes the mutex next can
        // make the pipe's first instance.
        ::ReleaseMutex(handle_of(mutex));
    }

    template <class Tell>
    void serve(SECURITY_ATTRIBUTES* attributes, Tell& tell) {
        FileHandle event = win32::own_object(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event.is_open()) return tell(Err{win32::last_windows_error()});
        FileHandle listening = create_pipe(pipe_name, attributes, true);
        if (!listening.is_open()) return tell(Err{win32::last_windows_error()});
        // The flag that keeps the name ours is not honoured everywhere (Wine ignores it): a
        // pipe that has other instances beside our first is someone else's.
        DWORD instances = 0;
        if (::GetNamedPipeHandleStateW(handle_of(listening), nullptr, &instances, nullptr, nullptr,
                                       nullptr, 0) &&
            instances > 1) {
            return tell(Err{own_error("another program serves the single-instance pipe " +
                                      win32::wide_to_utf8(pipe_name))});
        }
        tell(true);

        // The connections of starts told "ending"; closed when the thread ends.
        std::vector<FileHandle> held;
        held.reserve(instance::kMostHeld);
        const HANDLE stop_event = handle_of(stop);
        for (;;) {
            if (!listening.is_open()) {
                listening = create_pipe(pipe_name, attributes, false);
                if (!listening.is_open()) {
                    if (::WaitForSingleObject(stop_event, kFailureRestMs) != WAIT_TIMEOUT) return;
                    continue;
                }
            }
            OVERLAPPED overlapped{};
            overlapped.hEvent = handle_of(event);
            const BOOL connected_now = ::ConnectNamedPipe(handle_of(listening), &overlapped);
            const DWORD error = connected_now ? ERROR_SUCCESS : ::GetLastError();
            if (error != ERROR_PIPE_CONNECTED) {
                const IoEnd end = win32::finish_io(handle_of(listening), overlapped,
                                                   connected_now || error == ERROR_IO_PENDING,
                                                   stop_event, INFINITE, nullptr);
                if (end == IoEnd::stopped) return;
                if (end != IoEnd::done) {
                    // A start that gave up at once; this instance is spent.
                    listening = FileHandle();
                    if (::WaitForSingleObject(stop_event, kFailureRestMs) != WAIT_TIMEOUT) return;
                    continue;
                }
            }
            FileHandle connection = std::move(listening);
            // The next instance listens while this start is answered; should it fail, the
            // loop tries again once this one is done.
            listening = create_pipe(pipe_name, attributes, false);
            if (!answer(std::move(connection), handle_of(event), held)) return;
        }
    }

    // Serves one later start; false when the guard is being dropped meanwhile.
    bool answer(FileHandle connection, HANDLE event, std::vector<FileHandle>& held) {
        const HANDLE pipe = handle_of(connection);
        const HANDLE stop_event = handle_of(stop);
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        char request = 0;
        DWORD count = 0;
        bool begun = win32::io_begun(::ReadFile(pipe, &request, 1, nullptr, &overlapped));
        IoEnd end = win32::finish_io(pipe, overlapped, begun, stop_event,
                                     win32::wait_ms(instance::kRequestWait), &count);
        if (end == IoEnd::stopped) return false;
        if (end != IoEnd::done || count != 1) return true;

        const char answered = answers.serve(request, [&](char word) {
            OVERLAPPED writing{};
            writing.hEvent = event;
            DWORD written = 0;
            const bool began = win32::io_begun(::WriteFile(pipe, &word, 1, nullptr, &writing));
            (void)win32::finish_io(pipe, writing, began, stop_event,
                                   win32::wait_ms(instance::kRequestWait), &written);
        });
        if (answered == instance::kEndingAnswer) {
            if (held.size() < instance::kMostHeld) held.push_back(std::move(connection));
            return true;
        }
        if (answered == instance::kShownAnswer) {
            // The start closes its end once it has read the answer; closing ours first could
            // take the answer with it.
            begun = win32::io_begun(::ReadFile(pipe, &request, 1, nullptr, &overlapped));
            end = win32::finish_io(pipe, overlapped, begun, stop_event,
                                   win32::wait_ms(instance::kRequestWait), &count);
            if (end == IoEnd::stopped) return false;
        }
        return true;
    }
};

InstanceGuard::InstanceGuard() = default;
InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() = default;

void InstanceGuard::release() {
    state_.reset();
}

void InstanceGuard::set_ending() {
    if (state_) state_->answers.set_ending();
}

namespace {

// Opens or creates the mutex; an error when another account made it.
Result<FileHandle, IoError> open_mutex(const std::wstring& name, SECURITY_ATTRIBUTES* attributes,
                                       const win32::OwnSids& own) {
    ::SetLastError(ERROR_SUCCESS);
    FileHandle mutex = win32::own_object(::CreateMutexW(attributes, FALSE, name.c_str()));
    const DWORD error = ::GetLastError();
    if (!mutex.is_open()) return Err{win32::windows_error(error)};
    if (error == ERROR_ALREADY_EXISTS) {
        auto owner = win32::object_owner(handle_of(mutex));
        if (!owner) return Err{owner.error()};
        if (!win32::is_own_owner(*owner, own)) {
            return Err{own_error("another account holds the single-instance lock " +
                                 win32::wide_to_utf8(name))};
        }
    }
    return mutex;
}

}  // namespace

Result<InstanceStart, IoError> start_single_instance(const std::string& identifier,
                                                     std::function<void()> on_second_start) {
    if (!instance::is_instance_identifier(identifier)) {
        return Err{own_error("no single-instance lock can be named after \"" + identifier + "\"")};
    }
    const auto own = win32::own_sids();
    if (!own) return Err{own.error()};
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
        return Err{win32::last_windows_error()};
    }
    const win32::InstanceNames names = win32::instance_names(identifier, own->user, session);
    const auto security = std::make_shared<Security>(win32::instance_security_text(own->user));
    const auto attributes = security->attributes();
    if (!attributes) return Err{attributes.error()};

    const instance::StartSteps steps{
        .become_first = [&]() -> Result<std::optional<InstanceGuard>, IoError> {
            auto state = std::make_unique<InstanceGuard::State>(on_second_start);
            auto mutex = open_mutex(names.mutex, *attributes, *own);
            if (!mutex) return Err{mutex.error()};
            state->mutex = std::move(*mutex);
            state->stop = win32::own_object(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (!state->stop.is_open()) return Err{win32::last_windows_error()};
            state->pipe_name = names.pipe;
            state->security = security;
            auto taken = state->taken.get_future();
            auto server = start_thread([s = state.get()] { s->run(); });
            if (!server) {
                return Err{
                    own_error(std::string("cannot start the thread that answers second starts: ") +
                              server.error().code.message())};
            }
            state->server = std::move(*server);
            auto result = taken.get();
            if (!result) return Err{std::move(result).error()};
            if (!*result) return std::optional<InstanceGuard>();
            return std::optional<InstanceGuard>(InstanceGuard(std::move(state)));
        },
        .knock =
            [&](Clock::duration answer_wait) {
                return win32::knock_on_pipe(names.pipe, answer_wait, [](unsigned long process) {
                    ::AllowSetForegroundWindow(process);
                });
            },
    };
    return instance::run_start(steps);
}

}  // namespace quarn
