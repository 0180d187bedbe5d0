// ReadOnlyFile on POSIX: a descriptor opened O_RDONLY | O_CLOEXEC and read with pread(2); the
// open-file limit through getrlimit/setrlimit.
#include "platform/read_only_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

// Whatever file was held is closed first, so a failed open leaves the object closed, not on its
// old file.
bool ReadOnlyFile::open(const std::string& path, std::string& error) {
    close();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = strerror(errno);
        return false;
    }
    handle_ = fd;
    return true;
}

int64_t ReadOnlyFile::size() const {
    struct stat st {};
    if (handle_ < 0 || fstat(static_cast<int>(handle_), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool ReadOnlyFile::readAt(uint64_t offset, void* out, size_t length) const {
    if (handle_ < 0) return false;
    auto* at = static_cast<char*>(out);
    while (length > 0) {
        ssize_t n = pread(static_cast<int>(handle_), at, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // pread may return less than asked, hence the loop; 0 means end of file. Asking for 10
        // bytes at offset 95 of a 100-byte file copies 5, then gets 0 at offset 100 and fails,
        // with those 5 already in `out`.
        if (n <= 0) return false;
        at += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

void ReadOnlyFile::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    // Makes a second close, such as the destructor's, do nothing.
    handle_ = -1;
}

size_t RaiseOpenFileLimit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur != limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // Raising the soft limit to the hard one needs no privilege; if refused, the old limit is
        // returned.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // Checked before the cast, which would cut off a larger value.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > SIZE_MAX) return SIZE_MAX;
    return static_cast<size_t>(limit.rlim_cur);
}
