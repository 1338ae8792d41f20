/*
 * Tests the Windows path rules through the portable path functions (is_absolute_path, same_path,
 * normal_folder_path and the text conversions) and through the win32 helpers directly. The cases
 * cover which paths are full, comparison by whole components with either separator, the lexical
 * normal form of a folder, the verbatim and usual forms, how system_path reads a path before
 * prefixing it, and UTF-8/UTF-16 conversion that replaces ill-formed input. Each test is a table
 * of cases looped over, with the input named in the failure message.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/win32/path_forms.h"
#include "platform/win32/wide.h"

namespace quarn {
namespace {

TEST(WindowsPaths, FullPathsNameTheirVolumeAndStartAtItsRoot) {
    struct Case {
        const wchar_t* path;
        bool full;
    };
    // "\\" needs a name after the two separators, and "1:" is no drive because a drive letter must
    // be a letter.
    const Case cases[] = {
        {L"C:\\Games", true},
        {L"C:/Games", true},
        {L"c:\\", true},
        {L"\\\\server\\share\\Games", true},
        {L"//server/share/Games", true},
        {L"\\\\.\\C:\\Games", true},
        {L"\\\\?\\C:\\Games", true},
        {L"\\\\?\\UNC\\server\\share", true},
        {L"C:Games", false},  // relative to the drive's current folder
        {L"C:", false},
        {L"\\Games", false},  // relative to the current drive
        {L"/Games", false},
        {L"Games", false},
        {L".\\Games", false},
        {L"\\\\", false},
        {L"1:\\Games", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        // Inputs are turned to UTF-8 for the message because gtest writes narrow text.
        EXPECT_EQ(is_absolute_path(std::filesystem::path(c.path)), c.full)
            << win32::wide_to_utf8(c.path);
    }
}

TEST(WindowsPaths, SamePathComparesWholeComponentsWithEitherSeparator) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    };
    // Names compare case-sensitively and whole: "quarn" differs from "Quarn", and "Quar" is not
    // the same path even though it is a prefix.
    const Case cases[] = {
        {L"C:\\Games\\Quarn", L"C:/Games/Quarn", true},
        {L"C:\\Games\\Quarn", L"C:\\Games\\Quarn\\", true},
        {L"C:\\Games\\Quarn", L"C:\\\\Games//Quarn\\/", true},
        {L"\\\\server\\share\\Quarn", L"//server/share/Quarn", true},
        {L"C:\\Games\\Quarn", L"C:Games\\Quarn", false},
        {L"C:\\Games\\Quarn", L"\\Games\\Quarn", false},
        {L"C:\\Games\\Quarn", L"D:\\Games\\Quarn", false},
        {L"C:\\Games\\Quarn", L"C:\\Games\\quarn", false},
        {L"C:\\Games\\Quarn", L"C:\\Games\\Quar", false},
        {L"\\\\Games\\Quarn", L"\\Games\\Quarn", false},
        {L"C:\\", L"C:/", true},
        {L"C:", L"C:\\", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win32::wide_to_utf8(c.a) + " | " + win32::wide_to_utf8(c.b));
        // Both argument orders are checked, so the comparison must be symmetric.
        EXPECT_EQ(same_path(c.a, c.b), c.same);
        EXPECT_EQ(same_path(c.b, c.a), c.same);
    }
}

TEST(WindowsPaths, AFolderIsKeptInItsLexicallyNormalForm) {
    struct Case {
        const wchar_t* given;
        const wchar_t* normal;
    };
    // ".." never climbs above a root, be it "C:\" or a share's "\\server\share", while a relative
    // path keeps a leading ".." it cannot resolve.
    const Case cases[] = {
        {L"C:\\Games\\new\\..\\E\\new2", L"C:\\Games\\E\\new2"},
        {L"C:/Games//Quarn/", L"C:\\Games\\Quarn"},
        {L"C:\\Games\\.\\Quarn\\.\\", L"C:\\Games\\Quarn"},
        {L"C:\\", L"C:\\"},
        {L"C:\\..", L"C:\\"},
        {L"\\\\server\\share\\Games\\..\\", L"\\\\server\\share"},
        {L"C:\\..\\..\\Games", L"C:\\Games"},
        {L"//server/share/Quarn/", L"\\\\server\\share\\Quarn"},
        {L"C:Games\\..\\Quarn\\", L"C:Quarn"},  // still relative to the drive: no root is added
        {L"\\\\server\\share\\..\\..\\Quarn", L"\\\\server\\share\\Quarn"},
        {L"\\\\?\\C:\\Games\\..\\Quarn\\", L"\\\\?\\C:\\Games\\..\\Quarn"},  // verbatim: as given
        {L"\\Games\\..\\Quarn", L"\\Quarn"},
        {L"Games\\..\\..\\Quarn", L"..\\Quarn"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normal_folder_path(c.given).native(), std::wstring(c.normal))
            << win32::wide_to_utf8(c.given);
    }
}

// Every file, folder and rename call is given its path in the verbatim form, which has no
// length limit; a relative path is never made verbatim.
TEST(WindowsPaths, AFullPathIsHandedOverInItsVerbatimForm) {
    struct Case {
        const wchar_t* normal;
        const wchar_t* verbatim;
    };
    // A device namespace path takes the plain verbatim prefix, and anything not full, the empty
    // path included, is returned as given.
    const Case cases[] = {
        {L"C:\\Games\\Quarn", L"\\\\?\\C:\\Games\\Quarn"},
        {L"c:\\", L"\\\\?\\c:\\"},
        {L"\\\\server\\share\\Games", L"\\\\?\\UNC\\server\\share\\Games"},
        {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\.\\C:\\Games", L"\\\\?\\C:\\Games"},
        {L"\\\\?\\C:\\Games", L"\\\\?\\C:\\Games"},
        {L"\\\\?\\UNC\\server\\share\\Games", L"\\\\?\\UNC\\server\\share\\Games"},
        {L"C:Games", L"C:Games"},
        {L"\\Games", L"\\Games"},
        {L"Games\\Quarn", L"Games\\Quarn"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win32::wide_to_utf8(c.normal));
        EXPECT_EQ(win32::verbatim_form(c.normal), c.verbatim);
    }

    // The way back, for the paths that Windows gives in the verbatim form.
    const Case back[] = {
        {L"C:\\Games\\Quarn", L"\\\\?\\C:\\Games\\Quarn"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"\\\\server\\share\\Games", L"\\\\?\\UNC\\server\\share\\Games"},
        {L"Games", L"Games"},
        {L"\\\\.\\C:\\Games", L"\\\\.\\C:\\Games"},
    };
    for (const Case& c : back) {
        SCOPED_TRACE(win32::wide_to_utf8(c.verbatim));
        EXPECT_EQ(win32::usual_form(c.verbatim), c.normal);
    }
}

// The verbatim form takes the text as it stands, so the path is first read as Windows reads
// the usual form: '/' separates, "." and ".." go, and a name loses its closing dots and spaces.
TEST(WindowsPaths, APathIsReadAsWindowsReadsItBeforeItIsMadeVerbatim) {
    struct Case {
        std::wstring given;
        std::wstring handed_over;
    };
    // Each part is a separator and 120 letters, so "C:" plus three parts is 365 characters, beyond
    // the 259 the usual form allows, and must still arrive whole.
    const std::wstring deep = L"\\" + std::wstring(120, L'a') + L"\\" + std::wstring(120, L'b') +
                              L"\\" + std::wstring(120, L'c');
    const Case cases[] = {
        {L"C:/Games/./Quarn/../Quarn Game", L"\\\\?\\C:\\Games\\Quarn Game"},
        {L"C:\\Games\\Quarn.", L"\\\\?\\C:\\Games\\Quarn"},
        {L"C:\\Games\\Quarn  ", L"\\\\?\\C:\\Games\\Quarn"},
        {L"C:\\Games\\\\Quarn", L"\\\\?\\C:\\Games\\Quarn"},
        {L"//server/share/Games/./Quarn", L"\\\\?\\UNC\\server\\share\\Games\\Quarn"},
        {L"\\\\server\\share\\..\\Quarn", L"\\\\?\\UNC\\server\\share\\Quarn"},
        {L"\\\\.\\C:\\Games\\..\\Quarn", L"\\\\?\\C:\\Quarn"},
        {L"C:" + deep, L"\\\\?\\C:" + deep},
        // Already verbatim: handed over as it stands, "." and ".." included.
        {L"\\\\?\\C:\\Games\\..\\Quarn", L"\\\\?\\C:\\Games\\..\\Quarn"},
        // Not full: left to the system, never made verbatim.
        {L"Games\\..\\Quarn", L"Games\\..\\Quarn"},
        {L"C:Games", L"C:Games"},
        {L"\\Games", L"\\Games"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win32::wide_to_utf8(c.given));
        EXPECT_EQ(win32::system_path(c.given), c.handed_over);
    }
}

TEST(WindowsPaths, TextOfANameThatIsNotUnicodeHasTheReplacementCharacter) {
    // A lone surrogate makes the name ill-formed UTF-16, which no UTF-8 text can represent
    // exactly.
    const std::wstring lone = std::wstring(L"C:\\Spiele\\") + wchar_t(0xD800) + L"x";
    EXPECT_EQ(display_path(lone), "C:\\Spiele\\\xEF\xBF\xBDx");
    EXPECT_EQ(path_utf8(lone), "C:\\Spiele\\\xEF\xBF\xBDx");
    // Where the display and UTF-8 forms substitute a replacement character, the exact Unicode text
    // is refused outright with nullopt.
    EXPECT_EQ(path_unicode_text(lone), std::nullopt);

    const std::wstring name = L"C:\\Spiele\\Qu\u00E4rn\\\U0001F3AE";
    EXPECT_EQ(display_path(name), "C:\\Spiele\\Qu\xC3\xA4rn\\\xF0\x9F\x8E\xAE");
    EXPECT_EQ(path_unicode_text(name), display_path(name));
    // A well-formed name converts to UTF-8 and back without any change.
    EXPECT_EQ(utf8_path(path_utf8(name)).native(), name);
}

TEST(WindowsText, Utf8AndUtf16ConvertBothWays) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"", L""},
        {"Games", L"Games"},
        {"\xC3\xBC"
         "ber",
         L"\u00FCber"},
        {"\xE2\x82\xAC", L"\u20AC"},
        {"\xF0\x9F\x8E\xAE", L"\U0001F3AE"},
        {"\xEF\xBF\xBF", L"\uFFFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win32::utf8_to_wide(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(win32::wide_to_utf8(c.wide), c.utf8) << c.utf8;
        EXPECT_TRUE(win32::is_valid_utf16(c.wide)) << c.utf8;
    }
}

TEST(WindowsText, EveryIllFormedSequenceBecomesOneReplacementCharacter) {
    constexpr wchar_t kR = 0xFFFD;
    struct Case {
        const char* name;
        std::string utf8;
        std::wstring wide;
    };
    // Overlong forms, encoded surrogates and values above U+10FFFF give one replacement per byte,
    // while a cut but otherwise valid prefix gives only one.
    const Case from_utf8[] = {
        {"a stray continuation byte", "a\x80z", {L'a', kR, L'z'}},
        {"a byte that never starts a sequence", "\xFF", {kR}},
        {"an overlong two-byte form", "\xC0\xAF", {kR, kR}},
        {"an overlong three-byte form", "\xE0\x80\xAF", {kR, kR, kR}},
        {"an encoded surrogate", "\xED\xA0\x80", {kR, kR, kR}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {kR, kR, kR, kR}},
        {"a cut sequence is one subpart", "\xE2\x82z", {kR, L'z'}},
        {"a cut four-byte sequence at the end", "\xF0\x9F\x8E", {kR}},
    };
    for (const Case& c : from_utf8) EXPECT_EQ(win32::utf8_to_wide(c.utf8), c.wide) << c.name;

    // Each unpaired surrogate becomes one replacement character; in "two high surrogates" the
    // first is replaced and the valid pair after it is kept.
    const Case from_utf16[] = {
        {"a lone high surrogate", "a\xEF\xBF\xBDz", {L'a', wchar_t(0xD83C), L'z'}},
        {"a lone low surrogate", "\xEF\xBF\xBD", {wchar_t(0xDFAE)}},
        {"two high surrogates",
         "\xEF\xBF\xBD\xF0\x9F\x8E\xAE",
         {wchar_t(0xD83C), wchar_t(0xD83C), wchar_t(0xDFAE)}},
        {"a high surrogate at the end", "x\xEF\xBF\xBD", {L'x', wchar_t(0xD83C)}},
    };
    for (const Case& c : from_utf16) {
        EXPECT_EQ(win32::wide_to_utf8(c.wide), c.utf8) << c.name;
        EXPECT_FALSE(win32::is_valid_utf16(c.wide)) << c.name;
    }
}

}  // namespace
}  // namespace quarn
