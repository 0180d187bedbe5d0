// The chunk objects of a release folder: the chunks of its files and their chunk lists, each
// stored once under objects/ by the digest of its raw bytes (update/chunk_object.h), written
// while a release is published and checked when it is verified.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "update/chunking.h"

// Stores the objects of a release being written. An object already in the release is skipped;
// one the previous release holds is hard-linked from it (objects never change once written, so
// the two folders may share them), else it is encoded and written.
class ReleaseObjectWriter {
public:
    // releaseFolder is where the new release is written; previousFolder (may be empty) the
    // release it replaces.
    ReleaseObjectWriter(std::string releaseFolder, std::string previousFolder);

    // Stores raw under its digest. Returns an error sentence or empty.
    std::string put(const ChunkDigest& digest, std::span<const uint8_t> raw);

    uint64_t objectsWritten() const { return written_; }
    uint64_t objectsLinked() const { return linked_; }
    uint64_t bytesStored() const { return storedBytes_; }  // Bytes of every object of the release

private:
    std::string folder_, previous_;
    uint64_t written_ = 0, linked_ = 0, storedBytes_ = 0;
};

// Cuts the file at path into chunks, stores each chunk and the chunk list, and gives the
// chunk list's digest. Returns an error sentence or empty.
std::string StoreFileObjects(ReleaseObjectWriter& writer, const std::string& path, ChunkDigest& chunkList);

// Checks the objects behind one file of a release: its chunk list must be there, unpack to a
// list of expectedSize bytes, and its chunks must be there and unpack to bytes that add up to the
// file's signed digest. Returns an error sentence naming the file and what is wrong, or empty.
std::string VerifyFileObjects(const std::string& releaseFolder, const std::string& fileName, uint64_t expectedSize,
                              const std::string& expectedDigest, const std::string& chunkListHex);
