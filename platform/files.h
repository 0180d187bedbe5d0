// File services the standard library leaves to the platform: narrow path conversion, moves
// that replace their destination, copies that overwrite, and whole-file replacement.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

// A narrow path (UTF-8 on Windows, converted to and from the system's UTF-16; bytes as they
// stand on POSIX) as a std::filesystem path, and back. Every path the launcher opens goes
// through NativePath: a std::string handed to the standard library directly would be read in
// Windows' ANSI code page, which cannot spell most names.
std::filesystem::path NativePath(const std::string& narrow);
std::string NarrowPath(const std::filesystem::path& path);

// The platform's preferred separator: '\\' on Windows, '/' on POSIX.
char NativeSeparator();

// `path` with every "/" written as the platform's separator: on Windows "C:/Games/Vantor" becomes
// "C:\\Games\\Vantor", the form the system itself writes and shows; unchanged on POSIX.
std::string WithNativeSeparators(std::string path);

// The path up to and including its last separator ("/" or "\"); empty when it has none.
// Separators are found on the platform's native form.
std::string FolderPart(const std::string& path);

// The folder that holds `path`: FolderPart without its trailing separators, except that a
// root keeps its separator ("/", "C:\"); empty when the path has no folder part.
std::string ParentFolder(const std::string& path);

// Renames `from` to `to`, replacing a file at `to`, falling back to copy-then-delete when the
// two are on different volumes. On failure returns false and sets `error` in
// std::system_category() (GetLastError codes on Windows, errno values on POSIX).
bool MoveFileReplacing(const std::string& from, const std::string& to, std::error_code& error);

// Swaps what the two paths name (files or folders, both existing) in one step, so that anyone
// opening either path meets the old or the new one, never nothing. False, and nothing changed,
// where the system or the file system cannot (Windows; POSIX other than Linux, or a file system
// without the exchange); `error` as for MoveFileReplacing.
bool ExchangePaths(const std::string& first, const std::string& second, std::error_code& error);

// Copies the file `from` over `to`, overwriting it; the copy reaches the disk before this
// returns, so it can be renamed into place. A failed copy may leave part of the bytes at `to`.
// Errors as for MoveFileReplacing.
bool CopyFileReplacing(const std::string& from, const std::string& to, std::error_code& error);

// Replaces the file at `path` with `contents` in one step: the bytes go to a temporary file
// beside it, reach the disk, and are renamed over `path`, so a crash or a full disk leaves
// either the old file or the new one, never a part. With `ownerOnly` the new file is
// readable and writable by the current user only. Errors as for MoveFileReplacing; on
// failure the old file is untouched and no temporary file is left behind.
bool ReplaceFileContents(const std::string& path, const std::string& contents, bool ownerOnly, std::error_code& error);

// Adds `text` to the end of the file at `path` (made when missing) by replacing the file whole
// with its old bytes and `text`, so a failure part-way leaves the file as it was, never with a
// line cut short. False, with the file untouched, when it exists but cannot be read; otherwise
// as ReplaceFileContents (the new file is readable by everyone the folder lets in).
bool AppendFileContents(const std::string& path, const std::string& text, std::error_code& error);

// The nearest folder at or above `path` that exists (`path` itself when it is one); "." for a
// relative path none of whose folders exists yet.
std::string NearestExistingFolder(const std::string& path);

// Bytes the current user may still write on the disk that holds `path` (or, while `path` does
// not exist yet, its nearest existing folder): statvfs's f_bavail blocks on POSIX,
// GetDiskFreeSpaceExW's free bytes available to the caller on Windows. Nothing when the system
// cannot tell.
std::optional<uint64_t> FreeDiskBytes(const std::string& path);
