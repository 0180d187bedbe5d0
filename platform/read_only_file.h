// A file held open for reading at offsets from several threads at once, and the limit of open
// files: the server keeps every file of a release it serves open until its last reader is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Closed until `open` succeeds; movable, not copyable. `readAt` never moves a shared position,
// so any number of threads may read one file at once.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Opens the file (narrow path); on Windows others may still rename or delete it meanwhile, as
    // on POSIX. False, with `error` the system's words, when it cannot be opened.
    bool open(const std::string& path, std::string& error);
    bool isOpen() const;
    // The size of the open file now; -1 when it cannot be told.
    int64_t size() const;
    // Reads exactly `length` bytes at `offset` into `out`; false when fewer could be read.
    bool readAt(uint64_t offset, void* out, size_t length) const;
    void close();

private:
    intptr_t handle_ = -1;  // A file descriptor, or a HANDLE
};

// Raises this process's limit of open files as far as the system lets it, and returns the
// limit now (SIZE_MAX where the system sets none worth counting).
size_t RaiseOpenFileLimit();
