// UTF-8 to UTF-16 and back with the system's own converters.
#include "platform/win32/utf16.h"

#include <windows.h>

#include <cwchar>

// Converts in two passes: the first call only measures, the second fills a string of exactly that
// size. Lengths are passed explicitly, so no terminator is counted. Empty text returns early
// because the converters reject a zero length.
std::wstring Utf16(const std::string& utf8) {
    if (utf8.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string Utf8(const std::wstring& utf16) {
    if (utf16.empty()) return {};
    int length =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    // Counted in bytes, not characters: U+00E9 is one UTF-16 unit but two bytes here.
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), narrow.data(), length, nullptr,
                        nullptr);
    return narrow;
}

std::string Utf8(const wchar_t* utf16) { return utf16 == nullptr ? std::string() : Utf8(std::wstring(utf16)); }
