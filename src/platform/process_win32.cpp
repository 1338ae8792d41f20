#include <windows.h>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/win32/command_line.h"
#include "platform/win32/errors.h"
#include "platform/win32/handle.h"
#include "platform/win32/path_forms.h"
#include "platform/win32/program_start.h"
#include "platform/win32/wide.h"

namespace quarn {

namespace {

// A NUL cannot reach the system inside a path or an argument: the text would end there and
// something other than what was asked for would be started or passed.
bool has_nul(std::wstring_view text) {
    return text.find(L'\0') != std::wstring_view::npos;
}
bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// The program as it is started: its full file name, its arguments in UTF-16 and its working
// folder.
struct Launch {
    std::wstring program;
    std::vector<std::wstring> arguments;
    std::optional<std::wstring> working_folder;
};

Result<Launch, IoError> launch_of(const ProgramStart& start) {
    Launch launch{start.program.native(), {}, std::nullopt};
    bool bad = has_nul(launch.program);
    for (const std::string& argument : start.arguments) {
        bad = bad || has_nul(argument);
        launch.arguments.push_back(win32::utf8_to_wide(argument));
    }
    if (start.working_folder) {
        launch.working_folder = start.working_folder->native();
        bad = bad || has_nul(*launch.working_folder);
    }
    if (bad) return Err{win32::windows_error(ERROR_INVALID_PARAMETER)};
    return launch;
}

// Inheritable copies of the launcher's standard handles, closed again when the start is over.
// Exactly these reach the child: the list of handles to inherit names them alone, so no other
// handle of the launcher's that happens to be inheritable goes with them.
class StandardHandles {
public:
    StandardHandles() {
        const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (std::size_t i = 0; i < 3; ++i) {
            const HANDLE own = ::GetStdHandle(which[i]);
            if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
            HANDLE copy = nullptr;
            if (::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                                  DUPLICATE_SAME_ACCESS)) {
                copies_[i] = copy;
                list_.push_back(copy);
            }
        }
    }
    ~StandardHandles() {
        for (HANDLE h : list_) ::CloseHandle(h);
    }
    StandardHandles(const StandardHandles&) = delete;
    StandardHandles& operator=(const StandardHandles&) = delete;

    bool any() const { return !list_.empty(); }
    HANDLE input() const { return copies_[0]; }
    HANDLE output() const { return copies_[1]; }
    HANDLE error() const { return copies_[2]; }
    std::vector<HANDLE>& list() { return list_; }

private:
    std::array<HANDLE, 3> copies_{};
    std::vector<HANDLE> list_;
};

// The attribute list of a start that names the handles to inherit.
class HandleList {
public:
    static std::unique_ptr<HandleList> make(std::vector<HANDLE>& handles) {
        SIZE_T size = 0;
        (void)::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        auto list = std::unique_ptr<HandleList>(new HandleList(size));
        auto* attributes = list->get();
        if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return nullptr;
        list->initialized_ = true;
        if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         handles.data(), handles.size() * sizeof(HANDLE), nullptr,
                                         nullptr)) {
            return nullptr;
        }
        return list;
    }
    ~HandleList() {
        if (initialized_) ::DeleteProcThreadAttributeList(get());
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    explicit HandleList(SIZE_T size) : storage_(size / sizeof(std::uint64_t) + 1) {}
    std::vector<std::uint64_t> storage_;
    bool initialized_ = false;
};

// Starts the program with the command line; the handle of its process, which the caller owns.
// The thread's handle is closed at once. No creation flags are added: the child starts as from
// the desktop, with the launcher's environment and standard handles.
Result<FileHandle, IoError> create_process(const Launch& launch, std::wstring line) {
    StandardHandles standard;

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof(STARTUPINFOW);
    std::unique_ptr<HandleList> list;
    DWORD flags = 0;
    BOOL inherit = FALSE;
    if (standard.any()) {
        list = HandleList::make(standard.list());
        if (!list) return Err{win32::last_windows_error()};
        info.StartupInfo.cb = sizeof info;
        info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        info.StartupInfo.hStdInput = standard.input();
        info.StartupInfo.hStdOutput = standard.output();
        info.StartupInfo.hStdError = standard.error();
        info.lpAttributeList = list->get();
        flags = EXTENDED_STARTUPINFO_PRESENT;
        inherit = TRUE;
    }

    PROCESS_INFORMATION process{};
    // The program is named as the application, so that the system never searches for it.
    if (!::CreateProcessW(launch.program.c_str(), line.data(), nullptr, nullptr, inherit, flags,
                          nullptr, launch.working_folder ? launch.working_folder->c_str() : nullptr,
                          &info.StartupInfo, &process)) {
        return Err{win32::last_windows_error()};
    }
    ::CloseHandle(process.hThread);
    return win32::own_handle(process.hProcess);
}

Result<FileHandle, IoError> create_process(const Launch& launch) {
    return create_process(launch, win32::command_line(launch.program, launch.arguments));
}

bool is_plain_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(win32::system_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The folders where a program of the system's is looked for, in order: the system folder, the
// Windows folder, then every full path on PATH. Neither the launcher's own folder nor the
// current folder is searched, as CreateProcessW's own search would do first: a file put there
// must never stand in for the system's program.
std::vector<std::wstring> system_program_folders() {
    std::vector<std::wstring> folders;
    wchar_t buffer[MAX_PATH + 1];
    UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
    if (n > 0 && n <= MAX_PATH) folders.emplace_back(buffer, n);
    n = ::GetWindowsDirectoryW(buffer, MAX_PATH + 1);
    if (n > 0 && n <= MAX_PATH) folders.emplace_back(buffer, n);
    if (const auto path = win32::environment_variable(L"PATH")) {
        std::size_t start = 0;
        while (start <= path->size()) {
            const std::size_t end = std::min(path->find(L';', start), path->size());
            std::wstring entry = path->substr(start, end - start);
            // A folder on PATH may be written in quotes.
            if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') {
                entry = entry.substr(1, entry.size() - 2);
            }
            if (win32::is_full_windows_path(entry)) folders.push_back(entry);
            start = end + 1;
        }
    }
    return folders;
}

Result<std::wstring, IoError> find_system_program(const std::wstring& name) {
    if (name.empty() || name.find_first_of(L"\\/:") != std::wstring::npos) {
        return Err{win32::windows_error(ERROR_INVALID_PARAMETER)};
    }
    for (std::wstring folder : system_program_folders()) {
        if (folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');
        const std::wstring candidate = folder + name;
        if (is_plain_file(candidate)) return candidate;
    }
    return Err{win32::windows_error(ERROR_FILE_NOT_FOUND)};
}

// Waits until the process ends or the stop fires, whichever comes first. A stop callback sets
// an event that the wait watches beside the process, so a stop ends the wait at once; the
// process runs on, and Windows keeps nothing of it once its handle is closed.
Result<void, IoError> wait_for_process(HANDLE process, std::stop_token stop) {
    if (!stop.stop_possible()) {
        if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0)
            return Err{win32::last_windows_error()};
        return ok;
    }
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return Err{win32::last_windows_error()};
    const FileHandle owned = win32::own_handle(event);
    const std::stop_callback on_stop(stop, [event] { ::SetEvent(event); });
    const HANDLE both[] = {process, event};
    switch (::WaitForMultipleObjects(2, both, FALSE, INFINITE)) {
        case WAIT_OBJECT_0:
            return ok;
        case WAIT_OBJECT_0 + 1:
            return Err{win32::windows_error(ERROR_CANCELLED)};
        default:
            return Err{win32::last_windows_error()};
    }
}

}  // namespace

Result<int, IoError> run_program(const ProgramStart& start, std::stop_token stop) {
    auto launch = launch_of(start);
    if (!launch) return Err{launch.error()};
    if (stop.stop_requested()) return Err{win32::windows_error(ERROR_CANCELLED)};
    const auto held = win32::hold_program_file(start.program);
    if (!held) return Err{held.error()};
    auto process = create_process(*launch);
    // An installer that must run as an administrator is started through the shell, which asks
    // the player for consent; it is waited for all the same.
    if (!process && process.error().code == win32::kElevationRequired) {
        process =
            win32::start_through_shell(launch->program, launch->arguments, launch->working_folder);
    }
    if (!process) return Err{process.error()};
    const HANDLE h = win32::handle_of(*process);
    if (auto waited = wait_for_process(h, stop); !waited) return Err{waited.error()};
    DWORD code = 0;
    if (!::GetExitCodeProcess(h, &code)) return Err{win32::last_windows_error()};
    return static_cast<int>(code);
}

Result<void, IoError> start_program(const ProgramStart& start) {
    auto launch = launch_of(start);
    if (!launch) return Err{launch.error()};
    const auto held = win32::hold_program_file(start.program);
    if (!held) return Err{held.error()};
    // Nothing waits for the program: its handle goes at once, and Windows keeps nothing of an
    // ended process that nobody holds.
    auto process = create_process(*launch);
    if (!process) return Err{process.error()};
    return ok;
}

Result<void, IoError> start_system_program(const std::string& name,
                                           const std::vector<std::string>& arguments) {
    if (has_nul(name)) return Err{win32::windows_error(ERROR_INVALID_PARAMETER)};
    auto program = find_system_program(win32::utf8_to_wide(name));
    if (!program) return Err{program.error()};
    auto launch = launch_of(ProgramStart{*program, arguments, std::nullopt});
    if (!launch) return Err{launch.error()};
    auto process = create_process(*launch);
    if (!process) return Err{process.error()};
    return ok;
}

Result<void, IoError> show_folder(const std::filesystem::path& folder) {
    auto program = find_system_program(L"explorer.exe");
    if (!program) return Err{program.error()};
    // The folder goes over as the system names it, not through UTF-8, which cannot carry every
    // name that Windows allows.
    if (has_nul(folder.native())) return Err{win32::windows_error(ERROR_INVALID_PARAMETER)};
    const Launch launch{*program, {folder.native()}, std::nullopt};
    auto process =
        create_process(launch, win32::explorer_command_line(launch.program, folder.native()));
    if (!process) return Err{process.error()};
    return ok;
}

bool wait_for_started_programs(std::chrono::steady_clock::time_point) {
    // The handles of a started program are closed at its start; nothing is left to collect.
    return true;
}

}  // namespace quarn
