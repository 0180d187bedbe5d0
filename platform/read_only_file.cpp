// ReadOnlyFile's ownership of its handle, the same on every system: -1 while closed, handed on
// by a move. Opening, reading and closing are the system's (posix/, win32/).
#include "platform/read_only_file.h"

ReadOnlyFile::~ReadOnlyFile() { close(); }

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

bool ReadOnlyFile::isOpen() const { return handle_ != -1; }
