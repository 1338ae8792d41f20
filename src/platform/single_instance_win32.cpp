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

#include <algorithm>
#include <chrono>
#include <cstddef>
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
constexpr auto kFailureRest = std::chrono::milliseconds(100);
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

// One instance of the pipe and the one overlapped operation that may be under way on it: waiting
// for a start to connect, or for what a connected start sends. The operation is ended before the
// instance goes, so that the system never writes into an OVERLAPPED that is gone.
struct PipeInstance {
    FileHandle pipe;
    FileHandle event;  // manual-reset, the operation's
    OVERLAPPED overlapped{};
    bool busy = false;      // an operation is under way
    bool answered = false;  // told "shown": waiting for the start to close its end
    char byte = 0;
    Clock::time_point deadline{};

    PipeInstance() = default;
    PipeInstance(const PipeInstance&) = delete;
    PipeInstance& operator=(const PipeInstance&) = delete;
    ~PipeInstance() { settle(); }

    // Cancels the operation under way, if any, and waits until it has ended.
    void settle() {
        if (!busy) return;
        ::CancelIoEx(handle_of(pipe), &overlapped);
        DWORD ignored = 0;
        (void)::GetOverlappedResult(handle_of(pipe), &overlapped, &ignored, TRUE);
        busy = false;
    }

    void prepare() {
        ::ResetEvent(handle_of(event));
        overlapped = OVERLAPPED{};
        overlapped.hEvent = handle_of(event);
    }

    // Whether the operation under way has ended; its result is then taken, and `count` is the
    // bytes it moved.
    bool ended(DWORD& count, bool& succeeded) {
        if (!busy || !HasOverlappedIoCompleted(&overlapped)) return false;
        succeeded = ::GetOverlappedResult(handle_of(pipe), &overlapped, &count, FALSE) != 0;
        busy = false;
        return true;
    }

    // Begins reading one byte, to be waited for until `until`; false when it could not begin.
    bool read(Clock::time_point until) {
        prepare();
        busy = win32::io_begun(::ReadFile(handle_of(pipe), &byte, 1, nullptr, &overlapped));
        deadline = until;
        return busy;
    }
};

enum class Listen { pending, connected, failed };

// Lets the instance wait for the next start. A start that came and went before the wait began
// (ERROR_NO_DATA) is let go, and the same instance waits again: it is never closed for that, so
// that the name is never without an instance of ours.
Listen listen(PipeInstance& instance) {
    for (;;) {
        instance.prepare();
        if (::ConnectNamedPipe(handle_of(instance.pipe), &instance.overlapped)) {
            return Listen::connected;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_PENDING) {
            instance.busy = true;
            return Listen::pending;
        }
        if (error == ERROR_PIPE_CONNECTED) return Listen::connected;
        if (error != ERROR_NO_DATA) return Listen::failed;
        ::DisconnectNamedPipe(handle_of(instance.pipe));
    }
}

// A new instance of the pipe, or the system's error. Only the first may be the pipe's first
// instance: should anyone else have an instance of the name already, that one fails.
Result<std::unique_ptr<PipeInstance>, DWORD> make_instance(const std::wstring& name,
                                                           SECURITY_ATTRIBUTES* security,
                                                           bool first) {
    auto instance = std::make_unique<PipeInstance>();
    instance->event = win32::own_object(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!instance->event.is_open()) return Err{::GetLastError()};
    const DWORD open_mode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    instance->pipe = win32::own_handle(::CreateNamedPipeW(
        name.c_str(), open_mode, kPipeMode, PIPE_UNLIMITED_INSTANCES, 1, 1, 0, security));
    if (!instance->pipe.is_open()) return Err{::GetLastError()};
    return instance;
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

    // Makes the pipe's first instance. An instance of the name that is there already makes that
    // fail (Windows refuses the first instance; Wine, which does not keep the name for it, makes
    // it beside the other): most often one that lingers a moment after the launcher that had it
    // (a start still holds its end, or the system has not yet closed a killed launcher's
    // handles), so the first instance is tried again for a start's patience before another
    // program is blamed.
    Result<std::unique_ptr<PipeInstance>, IoError> make_first_instance(
        SECURITY_ATTRIBUTES* attributes) {
        const auto deadline = Clock::now() + instance::kPatience;
        for (;;) {
            auto made = make_instance(pipe_name, attributes, true);
            if (made) {
                DWORD instances = 0;
                if (!::GetNamedPipeHandleStateW(handle_of((*made)->pipe), nullptr, &instances,
                                                nullptr, nullptr, nullptr, 0) ||
                    instances <= 1) {
                    return std::move(*made);
                }
            } else if (made.error() != ERROR_ACCESS_DENIED && made.error() != ERROR_PIPE_BUSY) {
                return Err{win32::windows_error(made.error())};
            }
            if (Clock::now() >= deadline) {
                return Err{own_error("another program serves the single-instance pipe " +
                                     win32::wide_to_utf8(pipe_name))};
            }
            if (::WaitForSingleObject(handle_of(stop), win32::wait_ms(instance::kRetryPause)) !=
                WAIT_TIMEOUT) {
                return Err{own_error("the single-instance guard was dropped while it started")};
            }
        }
    }

    // The guard's pipe, served from one wait on every instance at once: one instance waits for
    // the next start, and each connected start waits for its request on an instance of its own,
    // so that a start that never asks holds no other start up. It is let go after
    // kRequestWait, or sooner when kMostWaiting others have connected after it. An instance is
    // closed only while another one waits for starts, and one that is done with becomes the
    // waiting one when there is none, so the name always has an instance of the guard's.
    template <class Tell>
    void serve(SECURITY_ATTRIBUTES* attributes, Tell& tell) {
        auto first = make_first_instance(attributes);
        if (!first) return tell(Err{first.error()});
        tell(true);

        std::unique_ptr<PipeInstance> listening = std::move(*first);
        std::vector<std::unique_ptr<PipeInstance>> waiting;
        waiting.reserve(instance::kMostWaiting);
        // The connections of starts told "ending"; closed when the thread ends.
        std::vector<FileHandle> held;
        held.reserve(instance::kMostHeld);
        // After the pipe failed for want of resources, it is tried again from then on.
        Clock::time_point retry_at{};
        std::vector<HANDLE> events;
        events.reserve(instance::kMostWaiting + 2);

        // Done with an instance: it waits for starts when none does, else it is closed.
        const auto retire = [&](std::unique_ptr<PipeInstance> done) {
            done->settle();
            if (listening) return;
            ::DisconnectNamedPipe(handle_of(done->pipe));
            done->answered = false;
            listening = std::move(done);
        };

        for (;;) {
            auto now = Clock::now();
            if (!listening && now >= retry_at) {
                auto made = make_instance(pipe_name, attributes, false);
                if (made) {
                    listening = std::move(*made);
                } else {
                    retry_at = now + kFailureRest;
                }
            }
            if (listening && !listening->busy && now >= retry_at) {
                const Listen listened = listen(*listening);
                if (listened == Listen::connected) {
                    take(listening, waiting, retire);
                    continue;
                }
                if (listened == Listen::failed) {
                    ::DisconnectNamedPipe(handle_of(listening->pipe));
                    retry_at = now + kFailureRest;
                }
            }

            events.assign({handle_of(stop)});
            auto wake = Clock::time_point::max();
            if (listening && listening->busy) {
                events.push_back(handle_of(listening->event));
            } else if (retry_at > now) {
                wake = retry_at;
            }
            for (const auto& start : waiting) {
                events.push_back(handle_of(start->event));
                wake = std::min(wake, start->deadline);
            }
            const DWORD timeout =
                wake == Clock::time_point::max() ? INFINITE : win32::wait_ms(wake - now);
            const DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(events.size()),
                                                        events.data(), FALSE, timeout);
            if (woke == WAIT_OBJECT_0) return;
            if (woke == WAIT_FAILED &&
                ::WaitForSingleObject(handle_of(stop), win32::wait_ms(kFailureRest)) !=
                    WAIT_TIMEOUT) {
                return;
            }

            // Every start whose operation has ended is served, and every one past its time
            // let go, whichever event woke the wait.
            now = Clock::now();
            for (std::size_t i = 0; i < waiting.size();) {
                DWORD count = 0;
                bool succeeded = false;
                std::unique_ptr<PipeInstance>& start = waiting[i];
                if (start->ended(count, succeeded)) {
                    if (!succeeded || count != 1 || start->answered || !answer(*start, held, now)) {
                        // The start closed its end, sent no request, or was answered and is
                        // done with; a held start's instance lives on in `held`.
                        if (start->pipe.is_open()) retire(std::move(start));
                        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
                        continue;
                    }
                } else if (start->deadline <= now) {
                    retire(std::move(start));
                    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
                    continue;
                }
                ++i;
            }
            DWORD count = 0;
            bool succeeded = false;
            if (listening && listening->ended(count, succeeded)) {
                if (succeeded) {
                    take(listening, waiting, retire);
                } else {
                    // A start that gave up at once: the same instance waits again.
                    ::DisconnectNamedPipe(handle_of(listening->pipe));
                }
            }
        }
    }

    // The listening instance has a start: it waits for that start's request from now on, and
    // the start that has waited longest goes when kMostWaiting already wait.
    template <class Retire>
    void take(std::unique_ptr<PipeInstance>& listening,
              std::vector<std::unique_ptr<PipeInstance>>& waiting, Retire& retire) {
        std::unique_ptr<PipeInstance> start = std::move(listening);
        if (!start->read(Clock::now() + instance::kRequestWait)) return retire(std::move(start));
        if (waiting.size() == instance::kMostWaiting) {
            retire(std::move(waiting.front()));
            waiting.erase(waiting.begin());
        }
        waiting.push_back(std::move(start));
    }

    // Answers the request that a start has sent. True while the start stays with its instance:
    // told "shown", it is waited for until it closes its end, since closing ours first could
    // take the answer with it. Told "ending", its pipe handle is held (and the instance's
    // `pipe` left empty) until the guard goes.
    bool answer(PipeInstance& start, std::vector<FileHandle>& held, Clock::time_point now) {
        const HANDLE pipe = handle_of(start.pipe);
        const char answered = answers.serve(start.byte, [&](char word) {
            start.prepare();
            DWORD written = 0;
            const bool began =
                win32::io_begun(::WriteFile(pipe, &word, 1, nullptr, &start.overlapped));
            (void)win32::finish_io(pipe, start.overlapped, began, handle_of(stop),
                                   win32::wait_ms(instance::kRequestWait), &written);
        });
        if (answered == instance::kEndingAnswer && held.size() < instance::kMostHeld) {
            held.push_back(std::move(start.pipe));
            return false;
        }
        if (answered != instance::kShownAnswer) return false;
        start.answered = true;
        return start.read(now + instance::kRequestWait);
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
