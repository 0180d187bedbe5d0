// File services on POSIX: paths are bytes, rename(2) replaces its destination, a move across
// file systems becomes copy and delete, and whole-file replacement goes through mkstemp.
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

#include "platform/file_faults.h"

namespace {
std::error_code LastError() { return std::error_code(errno, std::system_category()); }

// Writes the bytes into fd, open on the file at path.
bool WriteAll(int fd, const std::string& path, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = FileFaultStrikes(FileOperation::Write, path) ? -1 : write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string ParentFolder(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes a finished rename durable: the folder entry reaches the disk too. Best effort.
void SyncFolderOf(const std::string& path) {
    int fd = open(ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}
}  // namespace

std::filesystem::path NativePath(const std::string& narrow) { return std::filesystem::path(narrow); }

std::string NarrowPath(const std::filesystem::path& path) { return path.native(); }

char NativeSeparator() { return '/'; }

bool CopyFileReplacing(const std::string& from, const std::string& to, std::error_code& error) {
    error.clear();
    if (FileFaultStrikes(FileOperation::Copy, from, to)) {
        error = LastError();
        return false;
    }
    int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        error = LastError();
        return false;
    }
    struct stat info {};
    if (fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
        error =
            S_ISREG(info.st_mode) || info.st_mode == 0 ? LastError() : std::error_code(EISDIR, std::system_category());
        close(source);
        return false;
    }
    // Opened without truncating first: a copy onto the source itself must not empty it.
    int target = open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, info.st_mode & 07777);
    if (target < 0) {
        error = LastError();
        close(source);
        return false;
    }
    struct stat targetInfo {};
    if (fstat(target, &targetInfo) != 0 || (targetInfo.st_dev == info.st_dev && targetInfo.st_ino == info.st_ino) ||
        ftruncate(target, 0) != 0) {
        error = targetInfo.st_ino == info.st_ino && targetInfo.st_dev == info.st_dev
                    ? std::error_code(EINVAL, std::system_category())
                    : LastError();
        close(source);
        close(target);
        return false;
    }
    // The copy takes the source's permissions, as a rename would, even over an existing file.
    bool ok = fchmod(target, info.st_mode & 07777) == 0;
    std::vector<char> buffer(1 << 16);
    while (ok) {
        ssize_t got = read(source, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (got == 0) break;
        if (!WriteAll(target, to, buffer.data(), static_cast<std::size_t>(got))) {
            ok = false;
            break;
        }
    }
    // The copy is on the disk before anything renames it into place.
    ok = ok && !FileFaultStrikes(FileOperation::Flush, to) && fsync(target) == 0;
    if (!ok) error = LastError();
    close(source);
    if (close(target) != 0 && ok) {
        error = LastError();
        ok = false;
    }
    return ok;
}

bool MoveFileReplacing(const std::string& from, const std::string& to, std::error_code& error) {
    error.clear();
    if (!FileFaultStrikes(FileOperation::Move, from, to) && rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) {
        error = LastError();
        return false;
    }
    // Another file system: copy, then remove the original. If the original cannot go, the
    // copy goes instead, so a failed move leaves things as they were.
    if (!CopyFileReplacing(from, to, error)) return false;
    if (unlink(from.c_str()) != 0) {
        error = LastError();
        unlink(to.c_str());
        return false;
    }
    return true;
}

bool ReplaceFileContents(const std::string& path, const std::string& contents, bool ownerOnly, std::error_code& error) {
    error.clear();
    std::string temporary = path + ".XXXXXX";
    // created readable and writable by the owner only
    int fd = FileFaultStrikes(FileOperation::Open, temporary) ? -1 : mkstemp(temporary.data());
    if (fd < 0) {
        error = LastError();
        return false;
    }
    bool ok = true;
    if (!ownerOnly) {
        mode_t mask = umask(0);
        umask(mask);
        ok = fchmod(fd, 0666 & ~mask) == 0;
    }
    ok = ok && WriteAll(fd, temporary, contents.data(), contents.size());
    // the bytes are on the disk before the name points at them
    ok = ok && !FileFaultStrikes(FileOperation::Flush, temporary) && fsync(fd) == 0;
    if (!ok) error = LastError();
    if (close(fd) != 0 && ok) {
        error = LastError();
        ok = false;
    }
    if (ok &&
        (FileFaultStrikes(FileOperation::Move, temporary, path) || rename(temporary.c_str(), path.c_str()) != 0)) {
        error = LastError();
        ok = false;
    }
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    SyncFolderOf(path);
    return true;
}

void RaiseFileFaultError(FileFault fault) {
    switch (fault) {
    case FileFault::Fails: errno = EIO; return;
    case FileFault::DiskFull: errno = ENOSPC; return;
    case FileFault::HeldOpen: errno = EBUSY; return;
    }
}

bool ExchangePaths(const std::string& first, const std::string& second, std::error_code& error) {
    error.clear();
    if (FileFaultStrikes(FileOperation::Move, first, second)) {
        error = LastError();
        return false;
    }
#ifdef RENAME_EXCHANGE
    if (renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) {
        SyncFolderOf(second);
        return true;
    }
    error = LastError();
#else
    error = std::error_code(ENOSYS, std::system_category());
#endif
    return false;
}

std::optional<uint64_t> FreeDiskBytes(const std::string& path) {
    struct statvfs disk;
    if (statvfs(NearestExistingFolder(path).c_str(), &disk) != 0) return std::nullopt;
    return static_cast<uint64_t>(disk.f_bavail) * static_cast<uint64_t>(disk.f_frsize);
}
