// The local check: list entries one at a time (at least one per step, more in the frame's idle
// time), its target first, then its staged copy, each file streamed through the hashes in
// slices so a big one spreads over several frames.
#include "update/file_check.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/files.h"
#include "update/download.h"
#include "update/game_updater.h"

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

const SignedEntry* GameUpdater::signedEntryOf(const std::string& name) {
    return run.signedIndex.find(run.signedEntries, name);
}

std::string GameUpdater::partRecordOf(const FileEntry& entry) {
    // A file of one chunk or less comes with one request: nothing of it is worth going on with.
    if (entry.size <= ChunkSize) return {};
    const SignedEntry* signedEntry = signedEntryOf(entry.name);
    return signedEntry ? partRecordLine(signedEntry->digest, entry.size, entry.name) : std::string();
}

void GameUpdater::checkNextEntry() { checkNextEntry(MonotonicSeconds() + hashSliceSeconds); }

void GameUpdater::checkNextEntry(double deadline) {
    if (!takes(Call::CheckEntry) || run.list.version.empty() || !run.signatureChecked) return;

    if (run.nextCheck == 0 && run.checkPhase == CheckPhase::None) dropStagingFolderLink(run.folder);
    if (run.nextCheck < run.list.entries.size()) {
        const FileEntry& entry = run.list.entries[run.nextCheck];
        bool decided = false;
        bool download = false;
        if (run.checkPhase == CheckPhase::None) {
            run.checkPhase = CheckPhase::Target;
            if (!checkJob.begin(targetPathOf(run.folder, entry.name), entry.size, false))
                run.checkPhase = CheckPhase::StagedStart;
        }
        if (run.checkPhase == CheckPhase::Target) {
            if (checkJob.running()) checkJob.advance(deadline);
            if (!checkJob.finished()) return;  // A big file: more in the next step
            if (!checkJob.readFailed && checkJob.quick() == entry.quickHash)
                decided = true;  // The game folder already has the newest file
            else
                run.checkPhase = CheckPhase::StagedStart;
        }
        const SignedEntry* signedEntry = decided ? nullptr : signedEntryOf(entry.name);
        if (!decided && run.checkPhase == CheckPhase::StagedStart) {
            // A staged copy needs its signed digest as well; both hashes run in one pass.
            if (signedEntry && checkJob.begin(stagedPathOf(run.folder, entry.name), entry.size, true)) {
                run.checkPhase = CheckPhase::Staged;
            } else {
                download = decided = true;
            }
        }
        if (!decided && run.checkPhase == CheckPhase::Staged) {
            if (checkJob.running()) checkJob.advance(deadline);
            if (!checkJob.finished()) return;
            bool good =
                !checkJob.readFailed && checkJob.quick() == entry.quickHash && checkJob.digest() == signedEntry->digest;
            if (good) run.installQueue.push_back(run.nextCheck);
            download = !good;
            decided = true;
        }
        if (download) {
            run.downloadQueue.push_back(run.nextCheck);
            // What an interrupted run left of it counts as already downloaded.
            std::string record = partRecordOf(entry);
            if (!record.empty())
                run.heldTotal += heldPartBytes(stagedPathOf(run.folder, entry.name), entry.size, record);
        }
        checkJob.clear();
        run.checkPhase = CheckPhase::None;
        ++run.nextCheck;
        run.lastActivity = clock->now();
        return;
    }

    if (run.downloadQueue.empty())
        moveTo(run.installQueue.empty() ? UpdateState::UpToDate : UpdateState::ReadyToInstall);
    else
        beginDownload();
}
