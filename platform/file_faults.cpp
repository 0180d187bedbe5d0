// File faults on demand: the record of operations met while armed, the armed point, the full disk
// and the files held open. Shared by every platform; only the error codes are the system's.
#include "platform/file_faults.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/files.h"

namespace file_faults_detail {
// The fast-path flag: FileFaultStrikes reads it without the lock, so an unarmed process never
// reaches strikes or its mutex. Start and DisarmFileFaults change it while holding the lock, which
// lets strikes test it again and trust the answer.
std::atomic<bool> active{false};
}  // namespace file_faults_detail

namespace {

struct FaultState {
    std::mutex lock;
    // Its length doubles as the index of the operation being judged, so it grows by one per
    // operation and is emptied only by Start.
    std::vector<FileOperationSeen> seen;
    // Entries stay here after striking. The index only climbs until the next Start, so each one
    // can match at most once.
    std::vector<ArmedFileFault> armed;
    bool diskFull = false;
    std::vector<std::filesystem::path> held;  // in normal form, so "a/./b" holds "a/b"
};

FaultState& State() {
    static FaultState state;
    return state;
}

// Works on the spelling alone: links are not followed and a relative path is not made absolute, so
// two such names for one file compare as different.
std::filesystem::path Normal(std::string_view path) { return NativePath(std::string(path)).lexically_normal(); }

// Asks std::filesystem directly, because strikes calls this with the non-recursive lock held. A
// lookup that errors counts as not existing instead of throwing.
bool Exists(std::string_view path) {
    if (path.empty()) return false;
    std::error_code error;
    return std::filesystem::exists(NativePath(std::string(path)), error);
}

bool Held(const FaultState& state, std::string_view path) {
    if (path.empty() || state.held.empty()) return false;
    return std::find(state.held.begin(), state.held.end(), Normal(path)) != state.held.end();
}

// Every arming goes through here and begins a fresh run: indexes restart at 0, and a full disk or
// held files from the run before are dropped. An empty list records without failing anything.
void Start(const std::vector<ArmedFileFault>& faults) {
    FaultState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.seen.clear();
    state.armed = faults;
    state.diskFull = false;
    state.held.clear();
    file_faults_detail::active.store(true);
}

}  // namespace

bool FileFaultApplies(FileOperation operation, FileFault fault) {
    switch (fault) {
    case FileFault::Fails: return true;
    case FileFault::DiskFull:
        return operation == FileOperation::Write || operation == FileOperation::Flush ||
               operation == FileOperation::Copy;
    case FileFault::HeldOpen:
        return operation == FileOperation::Open || operation == FileOperation::Move || operation == FileOperation::Copy;
    }
    return false;
}

const char* FileOperationName(FileOperation operation) {
    switch (operation) {
    case FileOperation::Open: return "open";
    case FileOperation::Write: return "write";
    case FileOperation::Flush: return "flush";
    case FileOperation::Move: return "move";
    case FileOperation::Copy: return "copy";
    case FileOperation::Start: return "start";
    }
    return "?";
}

const char* FileFaultName(FileFault fault) {
    switch (fault) {
    case FileFault::Fails: return "fails";
    case FileFault::DiskFull: return "disk full";
    case FileFault::HeldOpen: return "held open";
    }
    return "?";
}

void CountFileOperations() { Start({}); }

void ArmFileFault(std::size_t point, FileFault fault) { Start({{point, fault}}); }

void ArmFileFaults(const std::vector<ArmedFileFault>& faults) { Start(faults); }

// Leaves the record in place, so a test can disarm first and read FileOperationsSeen afterwards.
void DisarmFileFaults() {
    FaultState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    file_faults_detail::active.store(false);
    state.armed.clear();
    state.diskFull = false;
    state.held.clear();
}

std::vector<FileOperationSeen> FileOperationsSeen() {
    FaultState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.seen;
}

bool file_faults_detail::strikes(FileOperation operation, std::string_view path, std::string_view destination) {
    FaultState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!active.load()) return false;  // disarmed between the flag's test and the lock

    FileOperationSeen seen{operation, std::string(path), std::string(destination)};
    // Looked up before the operation runs, since a move or copy would change which of the two
    // names exist.
    if (FileFaultApplies(operation, FileFault::HeldOpen)) seen.holdable = Exists(path) || Exists(destination);

    bool failed = false;
    FileFault fault = FileFault::Fails;
    // The current operation is not in the record yet, so the record's size is its index: with two
    // recorded, a fault armed at point 2 is considered now. One that cannot apply here, such as
    // DiskFull on a move, is passed over and does not wait for a later operation.
    const auto armed = std::find_if(state.armed.begin(), state.armed.end(), [&](const ArmedFileFault& one) {
        return one.point == state.seen.size() && FileFaultApplies(operation, one.fault) &&
               (one.fault != FileFault::HeldOpen || seen.holdable);
    });
    if (armed != state.armed.end()) {
        failed = true;
        fault = armed->fault;
        if (fault == FileFault::DiskFull) state.diskFull = true;
        if (fault == FileFault::HeldOpen) {
            // What the other program holds is the file as it stands now; a name with nothing
            // behind it holds nothing.
            if (Exists(path)) state.held.push_back(Normal(path));
            if (Exists(destination)) state.held.push_back(Normal(destination));
        }
    } else if (state.diskFull && FileFaultApplies(operation, FileFault::DiskFull)) {
        failed = true;
        fault = FileFault::DiskFull;
    } else if (FileFaultApplies(operation, FileFault::HeldOpen) && (Held(state, path) || Held(state, destination))) {
        failed = true;
        fault = FileFault::HeldOpen;
    }
    seen.failed = failed;
    // Operations that fail are recorded too, so they take up an index like the rest.
    state.seen.push_back(std::move(seen));
    if (failed) RaiseFileFaultError(fault);  // last, so nothing above overwrites the error
    return failed;
}
