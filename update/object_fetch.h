// Chunk objects on their way from a source: asked for by digest in pieces of ChunkSize bytes,
// with a bounded number of objects outstanding, put together and unpacked with every check of
// decodeChunkObject before anything of them is used. A chunk's object may be a few bytes longer
// than a piece: all its pieces are asked for at once, so it comes whole in the order it was asked
// for, and the objects asked for after it never wait for it (they would, complete and unpacked,
// in memory). A chunk list, which has no such bound, is asked for a piece at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "update/chunking.h"
#include "update/update_messages.h"

class ObjectFetch {
public:
    // Objects asked for at once, at most.
    size_t window = 32;

    // Queues the object named digest, whose raw bytes are at most maxRawSize long (a digest
    // already queued or outstanding is not asked for twice; one taken may be asked for again).
    void want(const ChunkDigest& digest, size_t maxRawSize);
    // Asks for the next objects through ask(digest, offset), every piece of a chunk's object up
    // to its largest size, until window objects are outstanding.
    void requestMore(const std::function<void(const ChunkDigest&, uint32_t)>& ask);

    enum class Taken {
        Ignored,   // Not a piece this fetch waits for (a late repeat, or never asked)
        Progress,  // A piece of an object that is not complete yet (its next piece was asked for)
        Complete,  // An object is complete and unpacked: digest and raw
        Missing,   // The source holds no such object
        Damaged,   // The object is not what its digest names: refused, nothing of it kept
    };
    // Takes one ObjectData; ask sends the next piece's request where one is needed. A piece
    // that is the whole object is unpacked from piece.data itself.
    Taken take(const ObjectData& piece, const std::function<void(const ChunkDigest&, uint32_t)>& ask,
               ChunkDigest& digest, std::vector<uint8_t>& raw);
    // Takes a whole object a source unpacked and checked against digest itself: Complete (raw
    // kept as it is), Damaged when it is larger than the object may be, or Ignored.
    Taken takeUnpacked(const ChunkDigest& digest, const std::vector<uint8_t>& raw);

    // Objects wanted and not yet asked for.
    size_t queuedCount() const { return queued.size(); }
    // Nothing is queued or outstanding.
    bool idle() const { return queued.empty() && outstanding.empty(); }
    // Gives up every queued and outstanding object (a failed run, or a source that went away).
    void clear();
    uint64_t bytesReceived = 0;  // Object bytes taken, whatever became of them

private:
    struct InFlight {
        size_t maxRawSize = 0;
        uint64_t askedTo = 0;        // Pieces are asked for up to here
        std::vector<uint8_t> bytes;  // The pieces so far, in order (while there are several)
    };
    std::deque<std::pair<ChunkDigest, size_t>> queued;
    std::map<ChunkDigest, InFlight> outstanding;
    std::set<ChunkDigest> pending;  // The digests queued or outstanding
};
