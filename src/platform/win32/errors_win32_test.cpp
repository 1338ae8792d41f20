/*
 * Checks the error mapping of errors.h against the system itself. Each Windows number in the table
 * must land in its class. io_error_from on a system_category error_code must give the very IoError
 * that windows_error gives, while generic_category codes are sorted by the C runtime's rules. The
 * message test recomputes the system's text with FormatMessageW and expects windows_error's text
 * to be exactly that plus " (os error N)".
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/fs.h"
#include "platform/win32/errors.h"

namespace quarn {
namespace {

TEST(WindowsErrors, SortsTheSystemsNumbersIntoTheStoresClasses) {
    struct Case {
        DWORD code;
        IoErrorClass kind;
    };
    // 1295 is written as a number, as errors.h does for kQuotaFull, since its name may be missing
    // from the headers. The last rows, and ERROR_WRITE_PROTECT, belong to no class and must fall
    // to other.
    const Case cases[] = {
        {ERROR_DISK_FULL, IoErrorClass::diskFull},         // 112
        {ERROR_HANDLE_DISK_FULL, IoErrorClass::diskFull},  // 39
        {ERROR_SHARING_VIOLATION, IoErrorClass::inUse},    // 32
        {ERROR_LOCK_VIOLATION, IoErrorClass::inUse},       // 33
        {ERROR_ACCESS_DENIED, IoErrorClass::inUse},        // 5
        {ERROR_FILE_NOT_FOUND, IoErrorClass::notFound},    // 2
        {ERROR_PATH_NOT_FOUND, IoErrorClass::notFound},    // 3
        {ERROR_INVALID_DRIVE, IoErrorClass::notFound},     // 15
        {ERROR_WRITE_PROTECT, IoErrorClass::other},        // 19
        {1295, IoErrorClass::diskFull},                    // the user's quota is full
        {ERROR_INVALID_PARAMETER, IoErrorClass::other},    // 87
        {ERROR_DIR_NOT_EMPTY, IoErrorClass::other},        // 145
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const IoError e =
            io_error_from(std::error_code(static_cast<int>(c.code), std::system_category()));
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.code, static_cast<int>(c.code));
        // Comparing with windows_error ties io_error_from's whole result, text included, to this
        // file's own conversion.
        EXPECT_EQ(e, win32::windows_error(c.code));
    }
}

TEST(WindowsErrors, TheTextIsTheSystemsMessageAndTheNumber) {
    for (const DWORD code : {DWORD{32}, DWORD{112}, DWORD{5}}) {
        SCOPED_TRACE(code);
        wchar_t* system = nullptr;
        ASSERT_NE(
            ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&system), 0, nullptr),
            0u);
        // The expected text is the raw message with only its closing carriage returns and line
        // feeds removed.
        std::wstring expected(system);
        ::LocalFree(system);
        while (!expected.empty() && (expected.back() == L'\n' || expected.back() == L'\r')) {
            expected.pop_back();
        }
        const std::string message = win32::windows_error(code).message;
        const std::string tail = " (os error " + std::to_string(code) + ")";
        ASSERT_TRUE(message.ends_with(tail)) << message;
        EXPECT_EQ(message.substr(0, message.size() - tail.size()),
                  std::string(expected.begin(), expected.end()));
        // No line break may remain anywhere in the text, not only at its end.
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
    }
    // A number the system has no message for gives "Unknown error" with the number in decimal, as
    // std::to_string writes it.
    EXPECT_EQ(win32::windows_error(0x2BADF00D).message, "Unknown error (os error 732819469)");
}

TEST(WindowsErrors, ErrorsOfTheCRuntimeKeepTheirOwnClasses) {
    struct Case {
        int code;
        IoErrorClass kind;
    };
    // One errno per class, plus EINVAL for other. The text must end in the same suffix as a
    // Windows error's.
    const Case cases[] = {{ENOSPC, IoErrorClass::diskFull},
                          {EACCES, IoErrorClass::inUse},
                          {ENOENT, IoErrorClass::notFound},
                          {EINVAL, IoErrorClass::other}};
    for (const Case& c : cases) {
        // A generic_category code must be sorted by the errno rules, not read as a Windows number.
        const IoError e = io_error_from(std::error_code(c.code, std::generic_category()));
        EXPECT_EQ(e.kind, c.kind) << c.code;
        EXPECT_TRUE(e.message.ends_with(" (os error " + std::to_string(c.code) + ")"));
    }
}

}  // namespace
}  // namespace quarn
