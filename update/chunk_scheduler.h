// The scheduler: which byte ranges of the download go to a source and when. The plan's files
// are fetched in list order, each in ranges of ChunkSize, with as many outstanding as the
// request window allows (RequestWindow, grown as the answers come). Once every range of the
// current file is asked for, ranges of the files after it are asked for too (those the fetcher
// says may be: fetched whole from their start), so small files are fetched many at a time; a
// chunk of a later file is kept until that file's turn, so files are still written, verified
// and staged one at a time, in order. It tells which arriving chunks belong to the current file,
// and takes back the outstanding ranges of a source that failed, to hand them out again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "update/request_window.h"
#include "update/signed_list.h"
#include "update/update_messages.h"
#include "update/update_source.h"

class ChunkScheduler {
public:
    // Ranges outstanding at most (at least 1), whatever the window in bytes allows.
    int32_t maxRequests = RequestWindow::MaximumRequests;
    RequestWindow window;
    // Whether the file at this list index may be asked for before its turn; none when unset.
    std::function<bool(uint64_t index)> mayAskAhead;
    // The clock the waits for answers are measured on (seconds).
    std::function<double()> clock;

    // Starts on files (indexes into entries, in order) at the first. entries stays in place.
    void begin(std::vector<uint64_t> files, const std::vector<FileEntry>& entries);
    // Every file was moved past.
    bool finished() const { return position >= files.size(); }
    // The current file's position in the files begun with.
    size_t currentPosition() const { return position; }
    // The list index of the current file (valid while not finished).
    uint64_t current() const { return files[position]; }
    // Starts the current file with its first `from` bytes already held. Before anything more was
    // asked for it, what was asked ahead of its turn stays asked, and chunks of it that came
    // early wait in takeEarly; after, the file starts again and nothing asked before counts.
    void startFile(uint32_t from);
    // Moves on to the next file.
    void nextFile();
    // Takes the download back to the file at position at (no later than the current one), which
    // starts again from nothing. With laterUntouched, nothing of the files after it was taken
    // (at is the file just moved past): what was asked for them ahead stays asked. Otherwise
    // every outstanding range and kept chunk is dropped, and they are asked for in their turn.
    void restartAt(size_t at, bool laterUntouched);
    // Hands source ranges of the current file (entry), taken-back ones first, then of the files
    // after it, while the window has room, then flushes.
    void requestMore(UpdateSource& source, const FileEntry& entry);

    enum class Taken {
        Current,  // A piece of the current file: to be written now
        Early,    // A piece of a later file: kept for its turn (takeEarly)
        Ignored,  // Neither: a late one of an earlier file, or garbage
    };
    // Whether chunk is a piece of the current file (entry): its name and file size, and its end
    // within the file. An accepted chunk answers one outstanding range: the one it starts, else
    // the oldest of the file; only its bytes that had not come yet count (newBytes). A repeat of
    // bytes that came already (the answer to a range asked before the download went back to an
    // earlier file, beside the one asked since) is Ignored. A chunk that answers a range of a
    // later file is kept, with its data moved out of chunk.
    Taken accept(FileChunk& chunk, const FileEntry& entry);
    // Hands out a kept chunk of the current file, counted as received (a repeat is dropped);
    // false when none is left.
    bool takeEarly(FileChunk& chunk);
    // Of the chunk accepted as Current or handed out by takeEarly last, the bytes that had not
    // come yet.
    uint32_t newBytes() const { return lastNewBytes; }
    // Every byte of the current file (entry) came, each counted once.
    bool fileReceived(const FileEntry& entry) const { return receivedOfFile >= entry.size; }
    // The source the outstanding ranges went to failed: those of the current file are handed
    // out again, first; those of later files and their kept chunks are dropped and asked again
    // in their turn.
    void takeBack();
    // Ranges handed out and not yet answered.
    int32_t outstanding() const { return static_cast<int32_t>(asked.size()); }
    uint64_t outstandingBytes() const { return askedBytes; }

private:
    struct Range {
        size_t position = 0;  // In files
        uint32_t offset = 0;
        uint32_t length = 0;
        double askedAt = 0;
    };
    std::vector<uint64_t> files;
    const std::vector<FileEntry>* entries = nullptr;
    size_t position = 0;          // Position in files of the current file
    uint32_t nextOffset = 0;      // Where the next new range of the current file starts
    uint32_t receivedOfFile = 0;  // Bytes of the current file received, each once
    // What of the current file came (or was held at its start): the ends of disjoint ranges by
    // their starts, those that touch joined. Pieces come nearly in order, so it holds about as
    // many ranges as are outstanding.
    std::map<uint32_t, uint32_t> receivedRanges;
    uint32_t lastNewBytes = 0;
    std::deque<Range> asked;         // The outstanding ranges, oldest first
    uint64_t askedBytes = 0;         // ... their bytes
    std::deque<uint32_t> takenBack;  // Offsets of the current file to hand out again before new ones
    // Asked ahead: the files after the current one and before aheadPosition whole, and
    // aheadPosition's up to aheadOffset. Meaningful only while aheadPosition > position.
    size_t aheadPosition = 0;
    uint32_t aheadOffset = 0;
    bool fresh = true;                              // Nothing was asked for the current file since it became current
    uint32_t carried = 0;                           // ... and this much of it was asked for ahead of its turn
    std::map<size_t, std::deque<FileChunk>> early;  // Chunks of later files, by position

    bool hasRoom() const;
    // Marks [from, to) of the current file as received; the bytes of it that were not yet.
    uint32_t markReceived(uint32_t from, uint32_t to);
    void ask(UpdateSource& source, const FileEntry& entry, size_t at, uint32_t offset);
    void answered(std::deque<Range>::iterator range);
    double now() const;
};
