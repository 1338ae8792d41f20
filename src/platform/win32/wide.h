#pragma once

// Text between the program's UTF-8 and the UTF-16 of Windows' calls.
//
// The program holds every text as UTF-8; Windows takes and gives UTF-16, whose names may hold
// lone surrogates that no Unicode text can carry. Both directions are written here rather than
// left to the system's code pages (the narrow one is not UTF-8) or to MultiByteToWideChar, whose
// handling of ill-formed input differs between Windows versions and Wine: an ill-formed
// sequence becomes one U+FFFD for each maximal ill-formed subpart of UTF-8, and one U+FFFD for
// each lone surrogate of UTF-16, as the Unicode standard recommends.

#include <string>
#include <string_view>

namespace quarn::win32 {

// UTF-8 to UTF-16.
std::wstring utf8_to_wide(std::string_view utf8);

// UTF-16 to UTF-8.
std::string wide_to_utf8(std::wstring_view wide);

// True when the UTF-16 text has no lone surrogate.
bool is_valid_utf16(std::wstring_view wide);

}  // namespace quarn::win32
