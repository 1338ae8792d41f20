// A stand-in for the game that the Windows process tests start as a real program.
//
// It writes one record about how it was started into the folder that QUARN_TEST_CHILD_RECORDS
// names, as "<pid>.record", put in place by a rename so that a reader never sees half of it:
//
//   pid 1234
//   cwd 433a5c...       its working folder, UTF-8 in hexadecimal
//   arg 2d5461...       one line per argument after its own name, as CommandLineToArgvW splits
//                       its command line, UTF-8 in hexadecimal
//   end
//
// When QUARN_TEST_CHILD_HOLD names an event, it waits (at most a minute) until the event is set
// before it ends, so that a test decides when it ends. It exits with the code that
// QUARN_TEST_CHILD_EXIT gives (0 when unset).

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD n = ::GetEnvironmentVariableW(name, buffer, 32768);
    return n > 0 && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

std::string hex_utf8(const std::wstring& text) {
    std::string utf8;
    if (!text.empty()) {
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                            nullptr, 0, nullptr, nullptr);
        utf8.resize(static_cast<std::size_t>(n));
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                              n, nullptr, nullptr);
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : utf8) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace

int main() {
    std::string record = "pid " + std::to_string(::GetCurrentProcessId()) + "\n";
    wchar_t cwd[32768];
    const DWORD n = ::GetCurrentDirectoryW(32768, cwd);
    record += "cwd " + hex_utf8(std::wstring(cwd, n)) + "\n";
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 1; arguments != nullptr && i < count; ++i) {
        record += "arg " + hex_utf8(arguments[i]) + "\n";
    }
    record += "end\n";

    const std::wstring folder = variable(L"QUARN_TEST_CHILD_RECORDS");
    if (!folder.empty()) {
        const std::wstring name = folder + L"\\" + std::to_wstring(::GetCurrentProcessId());
        const HANDLE file = ::CreateFileW((name + L".tmp").c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 90;
        DWORD written = 0;
        ::WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
        ::CloseHandle(file);
        if (!::MoveFileExW((name + L".tmp").c_str(), (name + L".record").c_str(),
                           MOVEFILE_REPLACE_EXISTING)) {
            return 91;
        }
    }

    const std::wstring hold = variable(L"QUARN_TEST_CHILD_HOLD");
    if (!hold.empty()) {
        const HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, hold.c_str());
        if (event != nullptr) {
            ::WaitForSingleObject(event, 60'000);
            ::CloseHandle(event);
        }
    }
    const std::wstring code = variable(L"QUARN_TEST_CHILD_EXIT");
    return code.empty() ? 0 : std::stoi(code);
}
