// ReadOnlyFile on Windows: CreateFileW shared for reading, renaming and deleting, read with
// ReadFile at an OVERLAPPED offset so no shared file position is moved. Handles have no
// per-process limit worth counting.
#include "platform/read_only_file.h"

#include "platform/files.h"

#include <windows.h>

#include <cstdint>

// Gives read-only access to one file by offset, with handle_ as the only state and -1 meaning
// nothing is open. Opening closes any earlier file first, so after a failed open the object holds
// none. Other writers are not shared with, so opening fails while one has the file.
bool ReadOnlyFile::open(const std::string& path, std::string& error) {
    close();
    HANDLE h = CreateFileW(NativePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "Windows error " + std::to_string(GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

int64_t ReadOnlyFile::size() const {
    LARGE_INTEGER size{};
    if (handle_ == -1 || !GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) return -1;
    return static_cast<int64_t>(size.QuadPart);
}

bool ReadOnlyFile::readAt(uint64_t offset, void* out, size_t length) const {
    if (handle_ == -1) return false;
    auto* at = static_cast<char*>(out);
    while (length > 0) {
        // The 64-bit offset goes in as two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(offset & 0xffffffffu);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD want = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
        DWORD got = 0;
        // Reaching the end of the file early counts as failure, though the buffer may already be
        // partly filled.
        if (!ReadFile(reinterpret_cast<HANDLE>(handle_), at, want, &got, &where) || got == 0) return false;
        at += got;
        offset += got;
        length -= got;
    }
    return true;
}

void ReadOnlyFile::close() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

size_t RaiseOpenFileLimit() { return SIZE_MAX; }
