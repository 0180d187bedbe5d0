// The local check: list entries one at a time (at least one per step, more in the frame's idle
// time), its target first, then its staged copy, each file streamed through the hashes in
// slices so a big one spreads over several frames.
#include "update/file_check.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/files.h"
#include "update/part_file.h"

namespace {

constexpr size_t HashSliceBytes = 256 * 1024;  // Read and hashed between two looks at the clock (~0.3 ms)

// A listed name as a relative path: on systems whose separator is "/", a "\" in the name
// separates components too.
std::filesystem::path relativePathOf(const std::string& name) {
    if (NativeSeparator() == '\\') return NativePath(name);
    std::string converted = name;
    std::replace(converted.begin(), converted.end(), '\\', '/');
    return NativePath(converted);
}

}  // namespace

std::filesystem::path targetPathOf(const std::string& folder, const std::string& name) {
    return NativePath(folder) / relativePathOf(name);
}

std::filesystem::path stagingFolderOf(const std::string& folder) { return NativePath(folder) / StagingFolderName; }

void dropStagingFolderLink(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code error;
    std::filesystem::path staging = stagingFolderOf(folder);
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(staging, error)))
        std::filesystem::remove(staging, error);  // The link only; what it points to stays
}

std::filesystem::path stagedPathOf(const std::string& folder, const std::string& name) {
    return stagingFolderOf(folder) / relativePathOf(name);
}

bool FileHashJob::begin(const std::filesystem::path& path, uint64_t expectedSize, bool digest) {
    clear();
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::status(path, error))) return false;
    uint64_t size = std::filesystem::file_size(path, error);
    if (error || size != expectedSize) return false;
    in.open(path, std::ios::binary);
    if (!in.is_open()) return false;
    remainingBytes = expectedSize;
    withDigest = digest;
    quickHasher = QuickHasher{};
    if (withDigest) digestHasher.reset();
    if (buffer.size() != HashSliceBytes) buffer.resize(HashSliceBytes);
    open = true;
    return true;
}

bool FileHashJob::advance(double deadline) {
    if (!open) return done;
    do {
        if (remainingBytes == 0) {
            // The size was right when the job began; a file that grew since is not the same file.
            if (in.peek() != std::ifstream::traits_type::eof()) readFailed = true;
            in.close();
            open = false;
            done = true;
            return true;
        }
        size_t want = static_cast<size_t>(std::min<uint64_t>(remainingBytes, buffer.size()));
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(want));
        size_t got = static_cast<size_t>(in.gcount());
        std::span<const uint8_t> piece(buffer.data(), got);
        quickHasher.add(piece);
        if (withDigest) digestHasher.add(piece);
        remainingBytes -= got;
        if (got != want) {
            readFailed = true;
            in.close();
            open = false;
            done = true;
            return true;
        }
    } while (MonotonicSeconds() < deadline);
    return false;
}

void FileHashJob::clear() {
    if (in.is_open()) in.close();
    in.clear();
    open = false;
    done = false;
    readFailed = false;
    remainingBytes = 0;
}

std::string FileHashJob::digest() { return digestHasher.finish(); }

bool fileMatches(const std::filesystem::path& path, const FileEntry& entry) {
    FileHashJob job;
    if (!job.begin(path, entry.size, false)) return false;
    while (!job.advance(MonotonicSeconds() + 1.0)) {}
    return !job.readFailed && job.quick() == entry.quickHash;
}

void FolderCheck::reset() {
    abandonEntry();
    nextCheck = 0;
    plan = UpdatePlan{};
}

void FolderCheck::abandonEntry() {
    job.clear();
    phase = Phase::None;
}

float FolderCheck::progress(size_t entries) const {
    if (entries == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(nextCheck) / static_cast<double>(entries));
}

FolderCheck::Progress FolderCheck::advance(const std::string& folder, SignedRelease& release, double deadline) {
    const std::vector<FileEntry>& entries = release.list.entries;
    if (nextCheck == 0 && phase == Phase::None) dropStagingFolderLink(folder);
    if (nextCheck >= entries.size()) return Progress::Complete;

    const FileEntry& entry = entries[nextCheck];
    bool decided = false;
    bool download = false;
    if (phase == Phase::None) {
        phase = Phase::Target;
        if (!job.begin(targetPathOf(folder, entry.name), entry.size, false)) phase = Phase::StagedStart;
    }
    if (phase == Phase::Target) {
        if (job.running()) job.advance(deadline);
        if (!job.finished()) return Progress::InEntry;  // A big file: more in the next call
        if (!job.readFailed && job.quick() == entry.quickHash)
            decided = true;  // The game folder already has the newest file
        else
            phase = Phase::StagedStart;
    }
    const SignedEntry* signedEntry = decided ? nullptr : release.signedEntryOf(entry.name);
    if (!decided && phase == Phase::StagedStart) {
        // A staged copy needs its signed digest as well; both hashes run in one pass.
        if (signedEntry && job.begin(stagedPathOf(folder, entry.name), entry.size, true)) {
            phase = Phase::Staged;
        } else {
            download = decided = true;
        }
    }
    if (!decided && phase == Phase::Staged) {
        if (job.running()) job.advance(deadline);
        if (!job.finished()) return Progress::InEntry;
        bool good = !job.readFailed && job.quick() == entry.quickHash && job.digest() == signedEntry->digest;
        if (good) plan.installQueue.push_back(nextCheck);
        download = !good;
    }
    if (download) {
        plan.downloadQueue.push_back(nextCheck);
        // What an interrupted run left of it counts as already downloaded.
        std::string record = partRecordOf(release, entry);
        if (!record.empty()) plan.heldTotal += heldPartBytes(stagedPathOf(folder, entry.name), entry.size, record);
    }
    abandonEntry();
    ++nextCheck;
    return Progress::EntryChecked;
}
