// The one conversion between the program's text and the system's: UTF-8 inside the program,
// UTF-16 at every Windows call, so a path or a value no code page can spell comes through.
#pragma once

#include <string>

// Invalid UTF-8 becomes U+FFFD, which names no file anyone has, rather than another file.
std::wstring Utf16(const std::string& utf8);
std::string Utf8(const std::wstring& utf16);
std::string Utf8(const wchar_t* utf16);  // a null pointer gives the empty string
