// File faults on demand: every open, write, flush, move and copy of platform/files, and every
// process start, passes one check that tests arm to make the Nth of them fail as a real system would.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An operation the platform layer performs on a file (or a program, for Start).
enum class FileOperation : uint8_t {
    Open,   // a file opened (created) for writing
    Write,  // one write into an open file
    Flush,  // the written bytes sent to the disk
    Move,   // a rename, replacing its destination
    Copy,   // a copy over its destination
    Start,  // a program started
};

// How an armed operation fails.
enum class FileFault : uint8_t {
    Fails,     // that one operation fails with an input/output error; the next attempt goes through
    DiskFull,  // that write, flush or copy and every one after it fail: the disk stays full
    HeldOpen,  // the files that operation names (those that exist) are held open by another
               // program, as antivirus software or a running game does on Windows: every later
               // open, move or copy naming one of them fails with a sharing violation too
};

// Whether `fault` can strike `operation` at all: a full disk refuses writes, flushes and copies;
// only an open, move or copy names a file someone else can hold; Start only fails.
bool FileFaultApplies(FileOperation operation, FileFault fault);

// The operation's and the fault's names, as the fault tables print them ("move", "disk full").
const char* FileOperationName(FileOperation operation);
const char* FileFaultName(FileFault fault);

// One operation as the layer met it: the file it works on (for a move or a copy the source),
// the destination of a move or a copy, whether one of the two existed (so could be held open),
// and whether an armed fault made it fail.
struct FileOperationSeen {
    FileOperation operation;
    std::string path;
    std::string destination;
    bool holdable = false;
    bool failed = false;
};

// --- For tests. Process-wide, guarded by a lock while armed; arming while another thread works
// on files counts that thread's operations too.

// Records every operation from now on, failing none.
void CountFileOperations();
// One fault to strike: the operation at index `point` (0 the first after arming) fails with `fault`.
struct ArmedFileFault {
    std::size_t point;
    FileFault fault;
};

// Records every operation from now on; the one at index `point` fails with `fault`, and later
// ones as the fault says.
void ArmFileFault(std::size_t point, FileFault fault);
// The same with several faults in one run, each at its own point: a second fault on the way
// that the first one opened (the copy after a failed move, the old copy going back).
void ArmFileFaults(const std::vector<ArmedFileFault>& faults);
// Stops recording and failing; files held open are let go and the disk has room again.
void DisarmFileFaults();
// What was recorded since the last CountFileOperations, ArmFileFault or ArmFileFaults.
std::vector<FileOperationSeen> FileOperationsSeen();

// --- For the platform layer.

namespace file_faults_detail {
extern std::atomic<bool> active;
bool strikes(FileOperation operation, std::string_view path, std::string_view destination);
}  // namespace file_faults_detail

// Called by the platform layer just before it performs `operation` on `path` (and, for a move
// or a copy, onto `destination`). True when the operation must fail instead: the system's last
// error (errno on POSIX, GetLastError on Windows) then says why, as RaiseFileFaultError sets it.
// Costs one test of a flag while nothing is armed.
inline bool FileFaultStrikes(FileOperation operation, std::string_view path, std::string_view destination = {}) {
    return file_faults_detail::active.load(std::memory_order_relaxed) &&
           file_faults_detail::strikes(operation, path, destination);
}

// Sets the system's last error to the code the system itself gives for `fault`: EIO, ENOSPC and
// EBUSY on POSIX; ERROR_WRITE_FAULT, ERROR_DISK_FULL and ERROR_SHARING_VIOLATION on Windows.
// Implemented beside each platform's file services.
void RaiseFileFaultError(FileFault fault);
