// The chunks a launcher holds already: where each lies (a file of the game folder, a part file,
// a file staged in this run) by its digest, so that a chunk is fetched once however many files
// hold it, and never when an old file or an earlier run's part file holds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "update/chunking.h"

// Where a held chunk lies: in the file noted as number `file`, at offset.
struct ChunkPlace {
    uint32_t file = 0;
    uint32_t size = 0;
    uint64_t offset = 0;
};

class LocalChunks {
public:
    // Notes that path holds the chunk at offset (the first place noted for a digest is kept).
    void add(const ChunkDigest& digest, const std::filesystem::path& path, uint64_t offset, uint32_t size);
    // Notes every chunk of a list, whose file lies at path.
    void addList(const ChunkList& list, const std::filesystem::path& path);
    // Cuts the file at path and notes its chunks; false when it cannot be read (nothing is noted).
    bool addFile(const std::filesystem::path& path);
    // The file noted at from now lies at to (a part file renamed to its staged name).
    void moved(const std::filesystem::path& from, const std::filesystem::path& to);
    // Where the chunk lies, or nullptr.
    const ChunkPlace* find(const ChunkDigest& digest) const;
    // Reads a held chunk back and checks it against its digest (a file may have changed since it
    // was cut); false, and the place forgotten, when it no longer holds it.
    bool read(const ChunkDigest& digest, std::vector<uint8_t>& bytes);
    size_t size() const { return count; }

private:
    // A whole game's chunks are noted (hundreds of thousands for tens of GiB), so a place is
    // kept under the first 8 bytes of its digest only, in an open-addressed table: 24 bytes a
    // slot. Digests are uniform, so two that share those bytes are as good as never seen; if
    // they were, the one found is read back and checked against the whole digest (read), and
    // a chunk whose check fails is fetched.
    struct Slot {
        uint64_t key = 0;  // 0: empty
        ChunkPlace place;  // place.size 0: forgotten (the key stays, so later keys are still found)
    };
    static uint64_t keyOf(const ChunkDigest& digest);
    size_t slotOf(uint64_t key) const;  // The slot holding key, or the empty one where it would go
    void note(const ChunkDigest& digest, const ChunkPlace& place);
    void grow();
    uint32_t fileNumber(const std::filesystem::path& path);
    std::vector<Slot> slots;  // A power of two long, at most 7/10 of them used
    size_t used = 0;          // Slots with a key
    size_t count = 0;         // ... of them not forgotten
    // The files noted, each once: a big file holds thousands of chunks.
    std::vector<std::filesystem::path> files;
};
