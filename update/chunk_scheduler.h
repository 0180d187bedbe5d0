// The scheduler: which byte ranges of the download go to a source and when. The plan's files
// are fetched one at a time in list order, each in ranges of ChunkSize handed out with at most
// `window` outstanding, all of them of the current file; it tells which arriving chunks belong
// to the current file, and takes back the outstanding ranges of a source that failed, to hand
// them out again.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "update/signed_list.h"
#include "update/update_messages.h"
#include "update/update_source.h"

inline constexpr int32_t MaxRequestsInFlight = 4;  // Ranges outstanding at most, by default

class ChunkScheduler {
public:
    // Ranges a source may have outstanding at once (at least 1).
    int32_t window = MaxRequestsInFlight;

    // Starts on files (list indexes, in order) at the first.
    void begin(std::vector<uint64_t> files);
    // Every file was moved past.
    bool finished() const { return position >= files.size(); }
    // The list index of the current file (valid while not finished).
    uint64_t current() const { return files[position]; }
    // Starts the current file with its first `from` bytes already held: nothing is outstanding.
    void startFile(uint32_t from);
    // Moves on to the next file.
    void nextFile() { ++position; }
    // Hands source ranges of the current file (entry), taken-back ones first, until `window`
    // are outstanding or all of it was handed out, then flushes.
    void requestMore(UpdateSource& source, const FileEntry& entry);
    // Whether chunk is a piece of the current file (entry): its name and file size, and its end
    // within the file. An accepted chunk is counted (repeats too) and answers one outstanding
    // range: the one it starts, else the oldest.
    bool accept(const FileChunk& chunk, const FileEntry& entry);
    // Every byte of the current file (entry) came, as counted.
    bool fileReceived(const FileEntry& entry) const { return receivedOfFile >= entry.size; }
    // The source the outstanding ranges went to failed: they are handed out again, first.
    void takeBack();
    // Ranges handed out and not yet answered.
    int32_t outstanding() const { return static_cast<int32_t>(asked.size()); }

private:
    std::vector<uint64_t> files;
    size_t position = 0;             // Position in files of the current file
    uint32_t nextOffset = 0;         // Where the next new range starts
    uint32_t receivedOfFile = 0;     // Bytes of the current file received (counts repeats)
    std::deque<uint32_t> asked;      // Offsets of the outstanding ranges, oldest first
    std::deque<uint32_t> takenBack;  // Offsets to hand out again before new ones
};
