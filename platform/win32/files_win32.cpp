// File services on Windows: UTF-8 paths converted to UTF-16, MoveFileExW with replacement and
// cross-volume copying, CopyFileW with overwrite, and whole-file replacement through a temporary
// file that only the current user may open.
#include "platform/files.h"

#include <windows.h>
// sddl.h needs the types windows.h defines.
#include <sddl.h>

#include <string>
#include <vector>

#include "platform/file_faults.h"
#include "platform/win32/utf16.h"

namespace {
std::error_code LastError() { return std::error_code(static_cast<int>(GetLastError()), std::system_category()); }

// The fault check for an operation on files known by their UTF-16 names.
bool Strikes(FileOperation operation, const std::wstring& path, const std::wstring& destination = {}) {
    return file_faults_detail::active.load(std::memory_order_relaxed) &&
           FileFaultStrikes(operation, NarrowPath(std::filesystem::path(path)),
                            NarrowPath(std::filesystem::path(destination)));
}

// The failure an armed fault stands for, with the error it set.
bool FaultFailure(std::error_code& error) {
    error = LastError();
    return false;
}

// A security descriptor whose only entry gives the current user full access, with the
// folder's inherited entries shut out. Empty when the user cannot be determined.
struct OwnerOnlyDescriptor {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    explicit OwnerOnlyDescriptor(bool wanted) {
        if (!wanted) return;
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        LPWSTR sidText = nullptr;
        if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sidText)) {
            std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sidText) + L")";
            ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr);
            LocalFree(sidText);
        }
        CloseHandle(token);
    }
    ~OwnerOnlyDescriptor() {
        if (descriptor != nullptr) LocalFree(descriptor);
    }
    OwnerOnlyDescriptor(const OwnerOnlyDescriptor&) = delete;
    OwnerOnlyDescriptor& operator=(const OwnerOnlyDescriptor&) = delete;
};
}  // namespace

std::filesystem::path NativePath(const std::string& narrow) { return std::filesystem::path(Utf16(narrow)); }

std::string NarrowPath(const std::filesystem::path& path) { return Utf8(path.native()); }

char NativeSeparator() { return '\\'; }

bool MoveFileReplacing(const std::string& from, const std::string& to, std::error_code& error) {
    if (FileFaultStrikes(FileOperation::Move, from, to)) return FaultFailure(error);
    error.clear();
    if (MoveFileExW(Utf16(from).c_str(), Utf16(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
        return true;
    error = LastError();
    return false;
}

bool CopyFileReplacing(const std::string& from, const std::string& to, std::error_code& error) {
    if (FileFaultStrikes(FileOperation::Copy, from, to)) return FaultFailure(error);
    error.clear();
    // CopyFileW rather than CopyFile2: the same copy with overwrite, and present on every
    // Windows (and Wine) the launcher may meet; CopyFile2 is missing from older ones.
    const std::wstring target = Utf16(to);
    if (!CopyFileW(Utf16(from).c_str(), target.c_str(), FALSE)) {
        error = LastError();
        return false;
    }
    // The copy reaches the disk before anything renames it into place. A copy that cannot be
    // opened for that (a read-only file, whose attribute the copy keeps) is left to the system.
    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return true;
    bool flushed = !Strikes(FileOperation::Flush, target) && FlushFileBuffers(file);
    if (!flushed) error = LastError();
    CloseHandle(file);
    return flushed;
}

bool ReplaceFileContents(const std::string& path, const std::string& contents, bool ownerOnly, std::error_code& error) {
    error.clear();
    const std::wstring target = Utf16(path);
    OwnerOnlyDescriptor owner(ownerOnly);
    if (ownerOnly && owner.descriptor == nullptr) {
        error = LastError();
        return false;
    }
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    security.lpSecurityDescriptor = ownerOnly ? owner.descriptor : nullptr;
    security.bInheritHandle = FALSE;

    // A fresh name beside the target: CREATE_NEW never opens someone else's file.
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt) + L".tmp";
        file = Strikes(FileOperation::Open, temporary) ? INVALID_HANDLE_VALUE
                                                       : CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &security,
                                                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = LastError();
        return false;
    }
    bool ok = true;
    const char* data = contents.data();
    std::size_t left = contents.size();
    while (ok && left > 0) {
        DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        ok = !Strikes(FileOperation::Write, temporary) && WriteFile(file, data, chunk, &written, nullptr) &&
             written == chunk;
        data += written;
        left -= written;
    }
    // the bytes are on the disk before the name points at them
    ok = ok && !Strikes(FileOperation::Flush, temporary) && FlushFileBuffers(file);
    if (!ok) error = LastError();
    CloseHandle(file);
    if (ok && (Strikes(FileOperation::Move, temporary, target) ||
               !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))) {
        error = LastError();
        ok = false;
    }
    if (!ok) DeleteFileW(temporary.c_str());
    return ok;
}

void RaiseFileFaultError(FileFault fault) {
    switch (fault) {
    case FileFault::Fails: SetLastError(ERROR_WRITE_FAULT); return;
    case FileFault::DiskFull: SetLastError(ERROR_DISK_FULL); return;
    case FileFault::HeldOpen: SetLastError(ERROR_SHARING_VIOLATION); return;
    }
}

bool ExchangePaths(const std::string&, const std::string&, std::error_code& error) {
    // Windows renames one path at a time; the caller falls back to two renames.
    error = std::error_code(ERROR_NOT_SUPPORTED, std::system_category());
    return false;
}

std::optional<uint64_t> FreeDiskBytes(const std::string& path) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(Utf16(NearestExistingFolder(path)).c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return static_cast<uint64_t>(available.QuadPart);
}
