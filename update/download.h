// The file being downloaded: written at its chunks' offsets into a temporary file beside its
// staged path while both hashes run over the bytes as they come, so memory does not grow with size.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "update/content_hash.h"
#include "update/update_messages.h"

inline constexpr int32_t MaxRequestsInFlight = 4;              // ChunkRequests outstanding at most
inline constexpr const char* PartFileSuffix = ".vantor-part";  // Temporary name beside the staged path
inline constexpr uint64_t MaxHashBacklog = 2u << 20;           // Bytes written but not yet hashed, at most
inline constexpr size_t MaxFileNameBytes = 255;                // Longest file name most file systems take

// The temporary file of a staged path: the staged path followed by ".vantor-part", or, when that
// name would be too long, the staged name's quickHash in hex followed by ".vantor-part" beside it.
std::filesystem::path partPathOf(const std::filesystem::path& staged);

// One file on its way into the staging folder. Nothing reaches the staged name before the
// caller has checked both hashes and called commit.
struct PartFile {
    std::filesystem::path stagedPath;  // Where the file goes once verified
    std::filesystem::path partPath;    // The temporary file beside it
    uint64_t size = 0;                 // The file's full size

    // Creates the staging folders and the temporary file of `size` zero bytes. False when the
    // file cannot be created.
    bool open(const std::filesystem::path& staged, uint64_t size);
    // Writes data at offset (offset + data length is at most size). False on a write error.
    // Pieces in order are kept for hashing later (hashPending), so taking a chunk stays quick;
    // past MaxHashBacklog the oldest are hashed at once.
    bool write(uint64_t offset, std::span<const uint8_t> data);
    // Hashes up to maxBytes of the pieces kept for it; the number hashed.
    uint64_t hashPending(uint64_t maxBytes);
    // Pieces are waiting to be hashed.
    bool hashBacklog() const { return pendingBytes != 0; }
    uint64_t backlogBytes() const { return pendingBytes; }  // Bytes waiting to be hashed
    // Closes the file and computes both hashes of its `size` bytes (from the running hashes when
    // every piece came in order exactly once, else by reading the file back). False when the
    // file could not be flushed or read back.
    bool finish(uint64_t& quick, std::string& digest);
    // Renames the finished temporary file to the staged path, replacing what is there.
    bool commit();
    // Closes and deletes the temporary file (a failed or abandoned download).
    void discard();
    bool isOpen() const { return stream.is_open(); }

private:
    std::fstream stream;
    QuickHasher quickHasher;
    DigestHasher digestHasher;
    uint64_t receivedUpTo = 0;  // Pieces in order cover [0, receivedUpTo); the hashes cover a prefix of it
    bool inOrder = true;        // Every piece so far started at receivedUpTo
    std::deque<std::vector<uint8_t>> pending;  // Pieces in order not yet (fully) hashed
    size_t pendingFront = 0;                   // Bytes of pending.front() already hashed
    uint64_t pendingBytes = 0;                 // Bytes in pending not yet hashed
    std::vector<std::vector<uint8_t>> spare;   // Emptied piece buffers, reused
    void dropPending();
};
