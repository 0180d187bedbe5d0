// The local check: where an entry's target and staged copy live, a hashing job that streams one
// file through quickHash (and contentDigest) in slices across several frames, and the check of
// a verified list's entries against the folder (FolderCheck), whose result is an UpdatePlan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "update/content_hash.h"
#include "update/signed_list.h"
#include "update/update_plan.h"

inline constexpr const char* StagingFolderName = "update";  // The staging folder inside the game folder

// folder joined with a listed name; "/" and "\" in the name both separate components.
std::filesystem::path targetPathOf(const std::string& folder, const std::string& name);
// folder joined with "update", joined with the name.
std::filesystem::path stagedPathOf(const std::string& folder, const std::string& name);
// The staging folder of a game folder.
std::filesystem::path stagingFolderOf(const std::string& folder);
// Removes the staging folder when it is a link (not what it points to): staged copies must not
// be taken from, nor downloads written to, a place outside the game folder. Nothing for "".
void dropStagingFolderLink(const std::string& folder);

// Streams one file through the hashes, a slice at a time, so a big file need not be read in one
// frame nor held in memory. Fresh jobs are idle; begin opens a file, advance reads it.
struct FileHashJob {
    // Opens path when it is a regular file (links followed) of exactly expectedSize bytes.
    // False when it is anything else or cannot be opened; the job is then idle again.
    bool begin(const std::filesystem::path& path, uint64_t expectedSize, bool withDigest);
    // Reads and hashes until the file is done or the monotonic clock passes deadline (at least one
    // slice). True once the whole file is hashed or reading failed; see readFailed.
    bool advance(double deadline);
    void clear();                           // Back to idle, closing the file
    bool running() const { return open; }   // A file is open and not yet hashed to its end
    bool finished() const { return done; }  // The file was hashed to its end (or reading failed)

    uint64_t quick() const { return quickHasher.value; }  // quickHash of the file, valid once done
    std::string digest();     // contentDigest of the file, valid once done (withDigest only)
    bool readFailed = false;  // The file ended early or a read failed

private:
    std::ifstream in;
    uint64_t remainingBytes = 0;
    bool open = false;
    bool done = false;
    bool withDigest = false;
    QuickHasher quickHasher;
    DigestHasher digestHasher;
    std::vector<uint8_t> buffer;
};

// The file at path has exactly the entry's size and quickHash. Streams the file; a missing file,
// a directory, a wrong size or an unreadable file is simply not a match.
bool fileMatches(const std::filesystem::path& path, const FileEntry& entry);

// The check of a verified list against the folder, one entry at a time: the target first, then
// the staged copy (which must also match its signed digest); a big file over several calls.
class FolderCheck {
public:
    enum class Progress {
        InEntry,       // The entry's file is not hashed to its end yet
        EntryChecked,  // One more entry is decided
        Complete,      // Every entry was decided before this call: plan holds the result
    };
    // Starts over for a new run.
    void reset();
    // Checks the next entry of release.list (its hashing runs until deadline, MonotonicSeconds, at
    // most), or reports Complete once every entry is checked: on the call after the last entry,
    // or on the first for an empty list. The first call drops a staging folder that is a link.
    Progress advance(const std::string& folder, SignedRelease& release, double deadline);
    // Entries checked so far.
    uint64_t checked() const { return nextCheck; }
    // checked / the number of entries, or 0 for an empty list.
    float progress(size_t entries) const;
    // Ends the entry being checked, if any (its file is closed; it is checked again from the start).
    void abandonEntry();

    UpdatePlan plan;  // The result so far

private:
    friend class GameUpdaterTestAccess;  // The shell's tests show a check under way
    enum class Phase { None, Target, StagedStart, Staged };
    uint64_t nextCheck = 0;  // Index of the next entry to check
    Phase phase = Phase::None;
    FileHashJob job;  // The entry being checked
};
