// The installation: staged files moved into the game folder, each replaced file first set aside
// as its ".old" copy, retried every 200 ms within the time budget; then "update-old.txt".
#include "update/installer.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "platform/files.h"
#include "update/file_check.h"
#include "update/old_files.h"

namespace {

// One attempt at putting the staged copy in place of target. A replaced target goes to old
// first (a left-over old copy is deleted before); setAside says that old now holds it. When
// the staged copy then cannot take its place, the old copy goes back under the target's name,
// so a failed attempt (and the last one) leaves the game folder with the file it had. Only if
// even that fails does the target stay missing, with its one copy in old: the next attempt
// then moves the staged copy straight in and keeps old, which the next run's check also does.
bool installOne(const std::filesystem::path& target, const std::filesystem::path& staged, bool& setAside) {
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);  // Errors show up below

    std::string targetText = NarrowPath(target);
    std::string oldText = targetText + ".old";
    if (!setAside) {
        std::filesystem::file_status status = std::filesystem::status(target, error);
        if (status.type() != std::filesystem::file_type::not_found) {
            if (error) return false;  // Neither there nor missing: cannot tell, so cannot replace
            std::filesystem::remove(NativePath(oldText), error);  // A copy from an earlier update
            if (!MoveFileReplacing(targetText, oldText, error)) return false;
            setAside = true;
        }
    }

    std::string stagedText = NarrowPath(staged);
    if (MoveFileReplacing(stagedText, targetText, error)) return true;
    bool targetWasFree = std::filesystem::symlink_status(target, error).type() == std::filesystem::file_type::not_found;
    if (CopyFileReplacing(stagedText, targetText, error)) return true;
    // A copy that stopped part-way is a file of neither release: the old copy goes back over
    // it (moved, or copied when the move fails), or, with none to go back (or none that will),
    // what the copies made goes.
    if (setAside && (MoveFileReplacing(oldText, targetText, error) || CopyFileReplacing(oldText, targetText, error))) {
        setAside = false;
        return false;
    }
    if (targetWasFree) std::filesystem::remove(target, error);
    return false;
}

std::string withSeparator(const std::string& folder) {
    if (folder.empty() || folder.back() == '/' || folder.back() == NativeSeparator()) return folder;
    return folder + NativeSeparator();
}

}  // namespace

UpdateError installStagedFiles(const std::string& folder, const std::vector<FileEntry>& entries,
                               const std::vector<uint64_t>& installQueue, double seconds, Clock& clock,
                               const std::function<void(int)>& sleepMilliseconds) {
    double deadline = clock.now() + (seconds > 0 ? seconds : 0.0);  // Negative (or NaN) counts as 0
    std::vector<std::string> oldPaths;
    std::set<std::filesystem::path> installed;

    for (uint64_t index : installQueue) {
        const FileEntry& entry = entries[index];
        std::filesystem::path target = targetPathOf(folder, entry.name);
        std::filesystem::path staged = stagedPathOf(folder, entry.name);
        // A name listed twice (or spelt twice, as "a" and "./a") has one staged copy, already
        // moved in: moving the new file aside again would leave the game without it.
        if (!installed.insert(target.lexically_normal()).second) continue;
        bool setAside = false;
        while (!installOne(target, staged, setAside)) {
            if (clock.now() > deadline) {
                // The copies set aside so far stay unlisted; the next installation of the same
                // file deletes such a copy before moving the target aside again.
                return UpdateError{UpdateFailure::CantReplace, entry.name};
            }
            sleepMilliseconds(InstallRetryMilliseconds);
        }
        if (setAside) oldPaths.push_back(NarrowPath(target) + ".old");
    }

    if (!oldPaths.empty()) appendOldFiles(withSeparator(folder), oldPaths);
    std::error_code error;
    std::filesystem::remove_all(stagingFolderOf(folder), error);
    return {};
}
