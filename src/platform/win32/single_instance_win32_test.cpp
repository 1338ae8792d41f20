// The single-instance guard's Windows body: its names and security descriptor as pure rules,
// the guard in this process, and between real processes (the probe program, probe_win32.cpp,
// started beside this test program). Under Wine every process runs as one user, so the cases
// of another account are shown through the rules, or through an object whose owner the test
// sets, where Wine lets it.

#include <gtest/gtest.h>
#include <windows.h>
// aclapi.h and sddl.h need windows.h first.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/single_instance.h"
#include "platform/win32/instance_parts.h"
#include "platform/win32/wide.h"
#include "support/win32/windows_support.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using instance::Heard;

// A name of the test's own for each guard, so that no two cases meet.
std::string fresh_identifier() {
    static std::atomic<int> counter{0};
    return "com.quarn.test-" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(counter.fetch_add(1));
}

win32::InstanceNames names_of(const std::string& identifier) {
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return win32::instance_names(identifier, win32::utf8_to_wide(test::own_account_sid()), session);
}

// "first", "shown", "unreachable" or "error <message>".
std::string outcome(const Result<InstanceStart, IoError>& start) {
    if (!start) return "error " + start.error().message;
    if (std::holds_alternative<InstanceGuard>(*start)) return "first";
    return std::get<SecondStart>(*start) == SecondStart::shown ? "shown" : "unreachable";
}

std::string later_start(const std::string& identifier) {
    return outcome(start_single_instance(identifier, [] {}));
}

TEST(InstanceNamesWindows, CarryTheUserAndTheSession) {
    struct Case {
        const char* identifier;
        const wchar_t* sid;
        unsigned long session;
        const wchar_t* mutex;
        const wchar_t* pipe;
    };
    const Case cases[] = {
        {"com.quarn.launcher", L"S-1-5-21-1-2-3-1001", 1,
         L"Local\\com.quarn.launcher-S-1-5-21-1-2-3-1001",
         L"\\\\.\\pipe\\com.quarn.launcher-S-1-5-21-1-2-3-1001-1"},
        {"com.quarn.launcher", L"S-1-5-21-1-2-3-1002", 1,
         L"Local\\com.quarn.launcher-S-1-5-21-1-2-3-1002",
         L"\\\\.\\pipe\\com.quarn.launcher-S-1-5-21-1-2-3-1002-1"},
        {"com.quarn.launcher", L"S-1-5-21-1-2-3-1001", 2,
         L"Local\\com.quarn.launcher-S-1-5-21-1-2-3-1001",
         L"\\\\.\\pipe\\com.quarn.launcher-S-1-5-21-1-2-3-1001-2"},
        {"a.b", L"S-1-5-18", 0, L"Local\\a.b-S-1-5-18", L"\\\\.\\pipe\\a.b-S-1-5-18-0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        const auto names = win32::instance_names(c.identifier, c.sid, c.session);
        EXPECT_EQ(names.mutex, c.mutex);
        EXPECT_EQ(names.pipe, c.pipe);
    }
}

// The descriptor as the system reads it: a protected DACL whose one entry allows the user
// everything, so that nobody else, and nothing inherited, is admitted.
TEST(InstanceSecurityWindows, TheDescriptorAdmitsTheUserAlone) {
    const std::wstring user = L"S-1-5-21-1-2-3-1001";
    const std::wstring text = win32::instance_security_text(user);
    EXPECT_EQ(text, L"D:P(A;;GA;;;S-1-5-21-1-2-3-1001)");

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        text.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &ace));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, 0);
    wchar_t* sid = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid));
    EXPECT_EQ(std::wstring(sid), user);
    ::LocalFree(sid);
    ::LocalFree(descriptor);
}

TEST(InstanceSecurityWindows, OnlyTheUsersOwnObjectsCountAsOurs) {
    const win32::OwnSids user{L"S-1-5-21-1-2-3-1001", L"S-1-5-21-1-2-3-1001"};
    const win32::OwnSids elevated{L"S-1-5-21-1-2-3-1001", L"S-1-5-32-544"};
    const win32::OwnSids service{L"S-1-5-18", L"S-1-5-19"};
    struct Case {
        const char* name;
        const win32::OwnSids& own;
        const wchar_t* owner;
        bool ours;
    };
    const Case cases[] = {
        {"the user's own", user, L"S-1-5-21-1-2-3-1001", true},
        {"the user's own, seen elevated", elevated, L"S-1-5-21-1-2-3-1001", true},
        // An elevated administrator's objects belong to the Administrators group.
        {"an elevated launcher's, seen elevated", elevated, L"S-1-5-32-544", true},
        {"an elevated launcher's, seen unelevated", user, L"S-1-5-32-544", true},
        {"the default owner", service, L"S-1-5-19", true},
        {"another user's", user, L"S-1-5-21-1-2-3-1002", false},
        {"another user's, seen elevated", elevated, L"S-1-5-21-1-2-3-1002", false},
        {"the system's", user, L"S-1-5-18", false},
        {"everyone's", user, L"S-1-1-0", false},
        // Wine leaves an object made without a descriptor with no owner.
        {"nobody's", user, L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win32::is_own_owner(c.owner, c.own), c.ours) << c.name;
    }
    const auto sids = win32::own_sids();
    ASSERT_TRUE(sids) << sids.error().message;
    EXPECT_EQ(win32::wide_to_utf8(sids->user), test::own_account_sid());
}

// A dacl's entries as (type, SID) pairs, or none when the object has no DACL to read.
std::optional<std::vector<std::pair<int, std::wstring>>> dacl_of(HANDLE object) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                          &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::optional<std::vector<std::pair<int, std::wstring>>> entries;
    if (dacl != nullptr) {
        entries.emplace();
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            if (!::GetAce(dacl, i, &ace)) continue;
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            wchar_t* sid = nullptr;
            std::wstring text;
            if (::ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid)) {
                text = sid;
                ::LocalFree(sid);
            }
            entries->emplace_back(allowed->Header.AceType, text);
        }
    }
    ::LocalFree(descriptor);
    return entries;
}

TEST(SingleInstanceWindows, TheMutexAndThePipeAdmitTheUserAlone) {
    const std::string identifier = fresh_identifier();
    const auto names = names_of(identifier);
    auto first = start_single_instance(identifier, [] {});
    ASSERT_EQ(outcome(first), "first");

    const std::vector<std::pair<int, std::wstring>> expected = {
        {ACCESS_ALLOWED_ACE_TYPE, win32::utf8_to_wide(test::own_account_sid())}};
    const HANDLE mutex = ::OpenMutexW(READ_CONTROL, FALSE, names.mutex.c_str());
    ASSERT_NE(mutex, nullptr);
    const auto mutex_dacl = dacl_of(mutex);
    ::CloseHandle(mutex);
    // A client's handle on the pipe; the guard gets no request from it and lets it go.
    const HANDLE pipe = ::CreateFileW(names.pipe.c_str(), READ_CONTROL | GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << ::GetLastError();
    const auto pipe_dacl = dacl_of(pipe);
    ::CloseHandle(pipe);
    if (test::under_wine() && (!mutex_dacl || !pipe_dacl)) {
        GTEST_SKIP() << "Wine does not tell the security of these objects; the descriptor's "
                        "rule is shown by TheDescriptorAdmitsTheUserAlone";
    }
    ASSERT_TRUE(mutex_dacl);
    EXPECT_EQ(*mutex_dacl, expected);
    ASSERT_TRUE(pipe_dacl);
    EXPECT_EQ(*pipe_dacl, expected);
}

TEST(SingleInstanceWindows, AMutexMadeByAnotherAccountIsRefused) {
    const std::string identifier = fresh_identifier();
    const auto names = names_of(identifier);
    // The system's account as the owner: what another account's mutex looks like from here.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"O:SYD:(A;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const HANDLE stranger = ::CreateMutexW(&attributes, FALSE, names.mutex.c_str());
    ::LocalFree(descriptor);
    if (stranger == nullptr) {
        GTEST_SKIP() << "the system refuses a mutex with another owner here (" << ::GetLastError()
                     << "); the owner rule is shown by OnlyTheUsersOwnObjectsCountAsOurs";
    }
    const auto owner = win32::object_owner(stranger);
    if (!owner || *owner != L"S-1-5-18") {
        ::CloseHandle(stranger);
        GTEST_SKIP() << "the system did not keep the owner it was given; the owner rule is "
                        "shown by OnlyTheUsersOwnObjectsCountAsOurs";
    }
    const std::string start = later_start(identifier);
    EXPECT_EQ(start.rfind("error ", 0), 0u) << start;
    ::CloseHandle(stranger);
}

// Whoever serves the pipe's name before the first instance does (another account, say) could
// answer every later start; the first instance refuses to start beside it instead.
TEST(SingleInstanceWindows, APipeServedBySomeoneElseIsRefused) {
    const std::string identifier = fresh_identifier();
    const HANDLE squatter =
        ::CreateNamedPipeW(names_of(identifier).pipe.c_str(), PIPE_ACCESS_DUPLEX,
                           PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 1, 1, 0, nullptr);
    ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
    const std::string start = later_start(identifier);
    EXPECT_EQ(start.rfind("error ", 0), 0u) << start;
    ::CloseHandle(squatter);
    // Gone, it no longer stands in the way; the failed start left no lock behind.
    EXPECT_EQ(later_start(identifier), "first");
}

// The foreground right is handed to the first launcher's process, and before that launcher is
// asked: by the time it shows its window, it may bring it to the front.
TEST(SingleInstanceWindows, TheForegroundIsHandedToTheFirstBeforeItIsAsked) {
    const std::string identifier = fresh_identifier();
    std::atomic<bool> asked = false;
    auto first = start_single_instance(identifier, [&] { asked = true; });
    ASSERT_EQ(outcome(first), "first");

    std::vector<unsigned long> granted;
    bool asked_before_grant = false;
    const Heard heard =
        win32::knock_on_pipe(names_of(identifier).pipe, 5s, [&](unsigned long process) {
            granted.push_back(process);
            asked_before_grant = asked.load();
        });
    EXPECT_EQ(heard, Heard::shown);
    EXPECT_EQ(granted, std::vector<unsigned long>{::GetCurrentProcessId()});
    EXPECT_FALSE(asked_before_grant);
    EXPECT_TRUE(asked);
}

// The mutex belongs to a thread; the guard is given up from other threads than the one that
// started it (the self-update's, the way out's), and the next start must find it free.
TEST(SingleInstanceWindows, AGuardGivenUpOnAnotherThreadLetsTheNextStartBeFirst) {
    const std::string identifier = fresh_identifier();
    auto first = start_single_instance(identifier, [] {});
    ASSERT_EQ(outcome(first), "first");
    EXPECT_EQ(later_start(identifier), "shown");
    std::thread([&] { std::get<InstanceGuard>(*first).release(); }).join();
    auto next = start_single_instance(identifier, [] {});
    EXPECT_EQ(outcome(next), "first");
    // And the same for a guard that is dropped rather than released.
    std::thread([&] { next = Err{IoError{}}; }).join();
    EXPECT_EQ(later_start(identifier), "first");
}

TEST(SingleInstanceWindows, AnEndingGuardHoldsAStartUntilItIsGivenUp) {
    const std::string identifier = fresh_identifier();
    std::atomic<int> shown = 0;
    auto first = start_single_instance(identifier, [&] { ++shown; });
    ASSERT_EQ(outcome(first), "first");
    std::get<InstanceGuard>(*first).set_ending();

    auto knock = std::async(std::launch::async, [&] {
        return win32::knock_on_pipe(names_of(identifier).pipe, 5s, [](unsigned long) {});
    });
    auto start = std::async(std::launch::async, [&] { return later_start(identifier); });
    // A guard against starts that do not wait: they would have ended long before this.
    EXPECT_EQ(knock.wait_for(500ms), std::future_status::timeout);
    EXPECT_EQ(start.wait_for(0ms), std::future_status::timeout);
    std::get<InstanceGuard>(*first).release();
    ASSERT_EQ(knock.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(knock.get(), Heard::ending);
    ASSERT_EQ(start.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(start.get(), "first");
    EXPECT_EQ(shown, 0);
}

// A client's handle on the guard's pipe, opened as a start opens it; it waits while every
// instance is busy, for a long while at most, so that a fault fails the test instead of
// hanging it.
HANDLE connect_to(const std::wstring& pipe) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        const HANDLE client = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (client != INVALID_HANDLE_VALUE) return client;
        if (::GetLastError() != ERROR_PIPE_BUSY || std::chrono::steady_clock::now() > deadline) {
            return INVALID_HANDLE_VALUE;
        }
        ::WaitNamedPipeW(pipe.c_str(), 100);
    }
}

// Connections that never send anything (a start that hangs, or any program of the user's) are
// served beside every later start: the guard never spends a later start's patience on them.
TEST(SingleInstanceWindows, SilentConnectionsDoNotKeepALaterStartWaiting) {
    for (const std::size_t silent : {std::size_t{1}, std::size_t{2}, instance::kMostWaiting + 4}) {
        SCOPED_TRACE(std::to_string(silent) + " silent connections");
        const std::string identifier = fresh_identifier();
        std::atomic<int> shown = 0;
        auto first = start_single_instance(identifier, [&] { ++shown; });
        ASSERT_EQ(outcome(first), "first");
        std::vector<HANDLE> clients;
        for (std::size_t i = 0; i < silent; ++i) {
            const HANDLE client = connect_to(names_of(identifier).pipe);
            ASSERT_NE(client, INVALID_HANDLE_VALUE) << ::GetLastError();
            clients.push_back(client);
        }
        for (int later = 1; later <= 2; ++later) {
            EXPECT_EQ(later_start(identifier), "shown");
            EXPECT_EQ(shown, later);
        }
        for (const HANDLE client : clients) ::CloseHandle(client);
    }
}

// A client that connects and goes before the guard has waited on its instance of the pipe
// (while the guard's thread was busy with another start) must not leave the name free for a
// moment: whoever made an instance of it then would serve it beside the guard, or alone.
TEST(SingleInstanceWindows, AClientThatComesAndGoesAtOnceLeavesTheNameServed) {
    const std::string identifier = fresh_identifier();
    const std::wstring pipe = names_of(identifier).pipe;
    const HANDLE entered = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE go_on = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> shown = 0;
    // The first start's answer waits for the test, so that the guard's thread is busy while
    // the passing client comes and goes.
    auto first = start_single_instance(identifier, [&] {
        if (++shown == 1) {
            ::SetEvent(entered);
            ::WaitForSingleObject(go_on, 30'000);
        }
    });
    ASSERT_EQ(outcome(first), "first");
    auto knock = std::async(std::launch::async,
                            [&] { return win32::knock_on_pipe(pipe, 30s, [](unsigned long) {}); });
    ASSERT_EQ(::WaitForSingleObject(entered, 30'000), WAIT_OBJECT_0);
    const HANDLE passing = connect_to(pipe);
    ASSERT_NE(passing, INVALID_HANDLE_VALUE) << ::GetLastError();
    ::CloseHandle(passing);

    // Another program tries again and again to make an instance of the name; it would be alone
    // on it if the guard let the name go.
    std::atomic<bool> trying = true;
    std::atomic<int> alone = 0;
    std::thread other([&] {
        while (trying) {
            const HANDLE instance =
                ::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 1, 1, 0, nullptr);
            if (instance == INVALID_HANDLE_VALUE) continue;
            DWORD instances = 0;
            if (::GetNamedPipeHandleStateW(instance, nullptr, &instances, nullptr, nullptr, nullptr,
                                           0) &&
                instances == 1) {
                ++alone;
            }
            ::CloseHandle(instance);
        }
    });
    ::SetEvent(go_on);
    ASSERT_EQ(knock.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(knock.get(), Heard::shown);
    // The guard meets the passing client's instance right after this answer; the name must
    // stay served all the while.
    std::this_thread::sleep_for(1s);
    trying = false;
    other.join();
    EXPECT_EQ(alone, 0) << "the name was free";
    EXPECT_EQ(later_start(identifier), "shown");
    EXPECT_EQ(shown, 2);
    ::CloseHandle(entered);
    ::CloseHandle(go_on);
}

// A start that takes the mutex while an old instance of the pipe lingers cannot make the pipe's
// first instance yet: a start that still holds its end of a launcher that has just ended, or a
// launcher that was killed and whose handles the system has not closed yet. It tries again
// within its patience instead of refusing to start. (Wine lets an instance go with its server's
// end, and does not keep a name for its first instance; the server's end shows the fault there.)
TEST(SingleInstanceWindows, ALingeringInstanceOfThePipeOnlyDelaysTheNextStart) {
    enum class Lingering { client_end, server_end };
    for (const Lingering lingers : {Lingering::client_end, Lingering::server_end}) {
        SCOPED_TRACE(lingers == Lingering::client_end ? "a start's end" : "a server's end");
        const std::string identifier = fresh_identifier();
        const auto names = names_of(identifier);
        auto first = start_single_instance(identifier, [] {});
        ASSERT_EQ(outcome(first), "first");
        HANDLE lingering = INVALID_HANDLE_VALUE;
        HANDLE server_end = INVALID_HANDLE_VALUE;
        if (lingers == Lingering::client_end) {
            lingering = connect_to(names.pipe);
            std::get<InstanceGuard>(*first).release();
        } else {
            std::get<InstanceGuard>(*first).release();
            server_end = ::CreateNamedPipeW(names.pipe.c_str(), PIPE_ACCESS_DUPLEX,
                                            PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 1,
                                            1, 0, nullptr);
            ASSERT_NE(server_end, INVALID_HANDLE_VALUE) << ::GetLastError();
            // Connected, as a killed launcher's would be: no start that asks meanwhile is
            // taken in by it.
            lingering = connect_to(names.pipe);
        }
        ASSERT_NE(lingering, INVALID_HANDLE_VALUE) << ::GetLastError();

        auto next = std::async(std::launch::async,
                               [&] { return outcome(start_single_instance(identifier, [] {})); });
        // Once the next start holds the mutex, the instance goes. A glance at the mutex takes it
        // for a moment when it is free; a start that meets it so only tries again.
        bool held = false;
        while (!held && next.wait_for(1ms) == std::future_status::timeout) {
            const HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, names.mutex.c_str());
            if (mutex == nullptr) continue;
            const DWORD took = ::WaitForSingleObject(mutex, 0);
            held = took == WAIT_TIMEOUT;
            if (took == WAIT_OBJECT_0 || took == WAIT_ABANDONED) ::ReleaseMutex(mutex);
            ::CloseHandle(mutex);
        }
        ::CloseHandle(lingering);
        if (server_end != INVALID_HANDLE_VALUE) ::CloseHandle(server_end);
        ASSERT_EQ(next.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(next.get(), "first");
    }
}

// One run of the probe, its standard input and output on pipes. The destructor ends a probe
// that still runs.
class Probe {
public:
    static std::unique_ptr<Probe> start(const std::string& identifier,
                                        const std::string& go_event = "") {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out_read = nullptr;
        HANDLE out_write = nullptr;
        HANDLE in_read = nullptr;
        HANDLE in_write = nullptr;
        if (!::CreatePipe(&out_read, &out_write, &inherit, 0) ||
            !::CreatePipe(&in_read, &in_write, &inherit, 0)) {
            ADD_FAILURE() << "no pipe for the probe: error " << ::GetLastError();
            return nullptr;
        }
        ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);

        const auto program = test::test_child_program().parent_path() / L"quarn_instance_probe.exe";
        std::wstring line = L"\"" + program.native() + L"\" " + win32::utf8_to_wide(identifier);
        if (!go_event.empty()) line += L" " + win32::utf8_to_wide(go_event);
        STARTUPINFOW info{};
        info.cb = sizeof info;
        info.dwFlags = STARTF_USESTDHANDLES;
        info.hStdInput = in_read;
        info.hStdOutput = out_write;
        info.hStdError = out_write;
        PROCESS_INFORMATION process{};
        // Wine, on a busy machine, now and then fails to start a process with an internal
        // error while others start; that is not what these tests look at, so a start that
        // fails so is tried again a few times.
        BOOL started = FALSE;
        DWORD error = 0;
        for (int attempt = 0; attempt < 5 && !started; ++attempt) {
            if (attempt > 0) ::Sleep(100);
            started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                       nullptr, nullptr, &info, &process);
            error = started ? 0 : ::GetLastError();
            if (error != ERROR_INTERNAL_ERROR) break;
        }
        ::CloseHandle(out_write);
        ::CloseHandle(in_read);
        if (!started) {
            ADD_FAILURE() << "the probe did not start: error " << error;
            ::CloseHandle(out_read);
            ::CloseHandle(in_write);
            return nullptr;
        }
        ::CloseHandle(process.hThread);
        return std::unique_ptr<Probe>(
            new Probe(process.hProcess, process.dwProcessId, out_read, in_write));
    }

    ~Probe() {
        if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(process_, 99);
            ::WaitForSingleObject(process_, 30'000);
        }
        ::CloseHandle(process_);
        ::CloseHandle(out_);
        if (in_ != nullptr) ::CloseHandle(in_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // The next line the probe wrote: "<end>" when its output ended, "<silent>" when nothing
    // came for a long while (so that a fault fails the test instead of hanging it).
    std::string next_line() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            const int got = read_some();
            if (got < 0) return buffer_.empty() ? "<end>" : std::exchange(buffer_, "");
            if (got == 0) {
                if (std::chrono::steady_clock::now() > deadline) return "<silent>";
                ::Sleep(5);
            }
        }
    }

    // Whether the probe has written anything not read yet, without waiting.
    bool has_output() { return !buffer_.empty() || read_some() > 0; }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        DWORD written = 0;
        ::WriteFile(in_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }

    HANDLE process() const { return process_; }

    // Ends the probe at once, as a crash would.
    void kill() { ::TerminateProcess(process_, 77); }

    // The exit code; -2 when the probe has not ended after a long while.
    int wait_exit() {
        if (::WaitForSingleObject(process_, 60'000) != WAIT_OBJECT_0) return -2;
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
    }

private:
    Probe(HANDLE process, DWORD pid, HANDLE out, HANDLE in)
        : process_(process), pid_(pid), out_(out), in_(in) {}

    // Reads what is there without waiting: the count, or -1 once the output has ended.
    int read_some() {
        DWORD available = 0;
        if (!::PeekNamedPipe(out_, nullptr, 0, nullptr, &available, nullptr)) return -1;
        if (available == 0) return 0;
        char chunk[256];
        DWORD got = 0;
        if (!::ReadFile(out_, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr)) {
            return -1;
        }
        buffer_.append(chunk, got);
        return static_cast<int>(got);
    }

    HANDLE process_;
    DWORD pid_;
    HANDLE out_;
    HANDLE in_;
    std::string buffer_;
};

TEST(SingleInstanceWindowsProcesses, ASecondStartShowsTheFirstAndEnds) {
    const std::string identifier = fresh_identifier();
    auto first = Probe::start(identifier);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->next_line(), "first");
    for (int i = 0; i < 2; ++i) {
        auto second = Probe::start(identifier);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->next_line(), "shown");
        EXPECT_EQ(second->wait_exit(), 0);
        EXPECT_EQ(first->next_line(), "knock");
    }
    // An instance that ends gives the lock up; the next start becomes first.
    first->send("end");
    EXPECT_EQ(first->wait_exit(), 0);
    EXPECT_EQ(later_start(identifier), "first");
}

// A first instance that dies leaves its mutex abandoned: a stale lock that must not block.
TEST(SingleInstanceWindowsProcesses, AKilledFirstLeavesNoLockBehind) {
    const std::string identifier = fresh_identifier();
    auto first = Probe::start(identifier);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->next_line(), "first");
    first->kill();
    EXPECT_EQ(first->wait_exit(), 77);

    auto next = Probe::start(identifier);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->next_line(), "first");
    EXPECT_EQ(later_start(identifier), "shown");
    EXPECT_EQ(next->next_line(), "knock");
}

TEST(SingleInstanceWindowsProcesses, StartsAtTheSameMomentLeaveExactlyOneFirst) {
    const std::string identifier = fresh_identifier();
    const std::string go_name = "Local\\" + identifier + "-go";
    const HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, go_name.c_str());
    ASSERT_NE(go, nullptr);
    constexpr int kStarts = 6;
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < kStarts; ++i) {
        probes.push_back(Probe::start(identifier, go_name));
        ASSERT_TRUE(probes.back());
    }
    ::SetEvent(go);
    Probe* first = nullptr;
    int shown = 0;
    for (auto& probe : probes) {
        const std::string line = probe->next_line();
        if (line == "first") {
            EXPECT_EQ(first, nullptr) << "two first instances";
            first = probe.get();
        } else {
            EXPECT_EQ(line, "shown");
            EXPECT_EQ(probe->wait_exit(), 0);
            ++shown;
        }
    }
    ::CloseHandle(go);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(shown, kStarts - 1);
    for (int i = 0; i < kStarts - 1; ++i) EXPECT_EQ(first->next_line(), "knock");
}

// A start made while the first instance is on its way out waits until the first has ended,
// and then starts: never told "shown" by a launcher that can show nothing any more.
TEST(SingleInstanceWindowsProcesses, AStartWhileTheFirstEndsWaitsAndThenStarts) {
    const std::string identifier = fresh_identifier();
    auto first = Probe::start(identifier);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->next_line(), "first");
    first->send("ending");
    ASSERT_EQ(first->next_line(), "ending");

    // This test's own knock shows the first's answer; the probe's start, what a start does.
    auto knock = std::async(std::launch::async, [&] {
        return win32::knock_on_pipe(names_of(identifier).pipe, 5s, [](unsigned long) {});
    });
    auto waiting = Probe::start(identifier);
    ASSERT_TRUE(waiting);
    // A guard against a first that does not hold the start: it would have answered by now.
    EXPECT_EQ(knock.wait_for(500ms), std::future_status::timeout);
    EXPECT_FALSE(waiting->has_output()) << "it did not wait";
    EXPECT_FALSE(first->has_output()) << "the first showed nothing to anyone";

    first->send("end");
    EXPECT_EQ(first->wait_exit(), 0);
    ASSERT_EQ(knock.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(knock.get(), Heard::ending);
    EXPECT_EQ(waiting->next_line(), "first");
    EXPECT_EQ(later_start(identifier), "shown");
    EXPECT_EQ(waiting->next_line(), "knock");
}

// The test holds the mutex on a thread of its own, as another launcher of the user's would,
// with the descriptor that such a launcher gives it.
class HeldMutex {
public:
    explicit HeldMutex(const std::wstring& name) {
        std::promise<bool> taken;
        auto took = taken.get_future();
        holder_ = std::thread([&, name] {
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                win32::instance_security_text(win32::utf8_to_wide(test::own_account_sid())).c_str(),
                SDDL_REVISION_1, &descriptor, nullptr);
            SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
            const HANDLE mutex = ::CreateMutexW(&attributes, TRUE, name.c_str());
            ::LocalFree(descriptor);
            taken.set_value(mutex != nullptr && ::GetLastError() != ERROR_ALREADY_EXISTS);
            ::WaitForSingleObject(release_, INFINITE);
            if (mutex != nullptr) {
                ::ReleaseMutex(mutex);
                ::CloseHandle(mutex);
            }
        });
        held_ = took.get();
    }
    ~HeldMutex() { release(); }
    bool held() const { return held_; }
    void release() {
        ::SetEvent(release_);
        if (holder_.joinable()) holder_.join();
    }

private:
    HANDLE release_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder_;
    bool held_ = false;
};

TEST(SingleInstanceWindowsProcesses, ALockHeldWithNobodyAnsweringEndsTheStart) {
    const std::string identifier = fresh_identifier();
    HeldMutex lock(names_of(identifier).mutex);
    ASSERT_TRUE(lock.held());
    auto start = Probe::start(identifier);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->next_line(), "unreachable");
    EXPECT_EQ(start->wait_exit(), 0);
}

// Reads or writes one byte on a pipe opened for overlapped use, within a long while.
bool transfer(HANDLE pipe, char* byte, bool write) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const bool begun = win32::io_begun(write ? ::WriteFile(pipe, byte, 1, nullptr, &overlapped)
                                             : ::ReadFile(pipe, byte, 1, nullptr, &overlapped));
    DWORD count = 0;
    const win32::IoEnd end = win32::finish_io(pipe, overlapped, begun, nullptr, 30'000, &count);
    ::CloseHandle(overlapped.hEvent);
    return end == win32::IoEnd::done && count == 1;
}

// The test plays the first instance on the pipe, so that each answer comes exactly when the
// case says: a start told "ending" waits for the connection to end, and then tries afresh.
TEST(SingleInstanceWindowsProcesses, AStartToldEndingTriesAfreshWhenTheConnectionEnds) {
    enum class Then { lock_freed, shown, nobody_listens };
    struct Case {
        const char* name;
        Then then;
        const char* expected;
    };
    const Case cases[] = {
        {"the lock comes free", Then::lock_freed, "first"},
        {"a new first shows its window", Then::shown, "shown"},
        {"the lock stays taken and nobody listens", Then::nobody_listens, "unreachable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string identifier = fresh_identifier();
        const auto names = names_of(identifier);
        HeldMutex lock(names.mutex);
        ASSERT_TRUE(lock.held());
        // Waits for the next start on a new instance of the pipe and reads its request.
        const auto accept_request = [&](bool first) {
            const HANDLE pipe = ::CreateNamedPipeW(names.pipe.c_str(),
                                                   PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED |
                                                       (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                                   PIPE_TYPE_BYTE | PIPE_WAIT,
                                                   PIPE_UNLIMITED_INSTANCES, 1, 1, 0, nullptr);
            EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
            OVERLAPPED overlapped{};
            overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
            const BOOL connected = ::ConnectNamedPipe(pipe, &overlapped);
            const DWORD error = connected ? ERROR_SUCCESS : ::GetLastError();
            if (error == ERROR_IO_PENDING) {
                // A guard against a start that never comes, so that the test fails instead.
                if (::WaitForSingleObject(overlapped.hEvent, 30'000) != WAIT_OBJECT_0) {
                    ADD_FAILURE() << "the start did not ask";
                    ::CancelIoEx(pipe, &overlapped);
                }
                DWORD ignored = 0;
                ::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
            } else {
                EXPECT_EQ(error, ERROR_PIPE_CONNECTED);
            }
            ::CloseHandle(overlapped.hEvent);
            char request = 0;
            EXPECT_TRUE(transfer(pipe, &request, false));
            EXPECT_EQ(request, 'S');
            return pipe;
        };
        const auto answer = [](HANDLE pipe, char word) {
            EXPECT_TRUE(transfer(pipe, &word, true));
        };

        auto start = Probe::start(identifier);
        ASSERT_TRUE(start);
        HANDLE connection = accept_request(true);
        answer(connection, 'E');
        {
            // Told "ending", it waits while the connection lasts: a start that did not would
            // come again at once, to this further instance of the pipe.
            const HANDLE again = ::CreateNamedPipeW(
                names.pipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 1, 1, 0, nullptr);
            ASSERT_NE(again, INVALID_HANDLE_VALUE);
            OVERLAPPED overlapped{};
            overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
            const BOOL connected = ::ConnectNamedPipe(again, &overlapped);
            const DWORD error = connected ? ERROR_SUCCESS : ::GetLastError();
            EXPECT_EQ(error, ERROR_IO_PENDING) << "it asked again while told to wait";
            if (error == ERROR_IO_PENDING) {
                EXPECT_EQ(::WaitForSingleObject(overlapped.hEvent, 500), WAIT_TIMEOUT)
                    << "it asked again while told to wait";
                ::CancelIoEx(again, &overlapped);
                DWORD ignored = 0;
                ::GetOverlappedResult(again, &overlapped, &ignored, TRUE);
            }
            ::CloseHandle(overlapped.hEvent);
            ::CloseHandle(again);
        }
        EXPECT_FALSE(start->has_output());
        EXPECT_EQ(::WaitForSingleObject(start->process(), 0), WAIT_TIMEOUT);

        switch (c.then) {
            case Then::lock_freed:
                lock.release();
                ::CloseHandle(connection);
                break;
            case Then::shown: {
                ::CloseHandle(connection);
                const HANDLE next = accept_request(true);
                answer(next, 'A');
                // The start closes its end once it has read the answer.
                char closed = 0;
                EXPECT_FALSE(transfer(next, &closed, false));
                ::CloseHandle(next);
                break;
            }
            case Then::nobody_listens:
                ::CloseHandle(connection);
                break;
        }
        EXPECT_EQ(start->next_line(), c.expected);
        if (c.then == Then::lock_freed) start->send("end");
        EXPECT_EQ(start->wait_exit(), 0);
    }
}

}  // namespace
}  // namespace quarn
