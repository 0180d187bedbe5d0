// Release objects: stored once, linked from the release before where possible, read back whole.
#include "server/release_objects.h"

#include "update/chunk_object.h"
#include "update/content_hash.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Stores and checks objects named by the digest of their raw bytes. StoreFileObjects cuts a file,
// passes each chunk to ReleaseObjectWriter::put as it is cut, then sends the encoded chunk list
// through the same put. VerifyFileObjects goes the other way: from the chunk list's hex name to
// the list, then chunk by chunk into one running digest of the whole file. Errors travel as
// strings and empty means success; ReadObject and the decoders give only the end of a sentence,
// which the caller completes with the file's name and path.
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// Reads a whole object, refusing one larger than limit bytes before reading it.
std::string ReadObject(const std::string& path, size_t limit, std::vector<uint8_t>& bytes) {
    std::error_code ec;
    uint64_t size = fs::file_size(path, ec);
    if (ec) return "is missing";
    // Checked before the resize below, so an oversized file on disk never decides how much memory
    // is taken.
    if (size > limit) return "is larger than it may be";
    std::ifstream in(path, std::ios::binary);
    bytes.resize(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return "can't be read";
    return "";
}

// The largest object of a raw size limit: its header and a zstd frame that did not save bytes
// is never stored, so header plus limit.
size_t ObjectLimit(size_t rawLimit) { return ChunkObjectHeaderBytes + rawLimit; }

}  // namespace

// Both folders end in a slash so that put can append an object name directly. An empty previous_
// turns linking off.
ReleaseObjectWriter::ReleaseObjectWriter(std::string releaseFolder, std::string previousFolder)
    : folder_(WithSlash(std::move(releaseFolder))),
      previous_(previousFolder.empty() ? std::string() : WithSlash(std::move(previousFolder))) {}

// The digest is not recomputed here: the caller must pass the digest of raw, because it alone
// decides the object's name.
std::string ReleaseObjectWriter::put(const ChunkDigest& digest, std::span<const uint8_t> raw) {
    const std::string name = chunkObjectName(digest);
    const std::string target = folder_ + name;
    std::error_code ec;
    // A chunk that repeats, within a file or across files, ends here without touching the
    // counters, so storedBytes_ counts an object once.
    if (fs::exists(target, ec)) return "";
    fs::create_directories(fs::path(target).parent_path(), ec);
    if (ec) return "Couldn't create " + fs::path(target).parent_path().string();
    if (!previous_.empty() && fs::is_regular_file(previous_ + name, ec)) {
        // A failed link, for example across file systems, is not an error: the code goes on and
        // writes the object itself.
        fs::create_hard_link(previous_ + name, target, ec);
        if (!ec) {
            ++linked_;
            storedBytes_ += fs::file_size(target, ec);
            return "";
        }
    }
    std::vector<uint8_t> object = encodeChunkObject(raw);
    // Written under a temporary name and renamed, so an object that exists is always whole.
    const std::string part = target + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(object.data()), static_cast<std::streamsize>(object.size()));
        // Closing flushes the stream, so a full disk may show only now; the state is tested after
        // it for that reason.
        out.close();
        if (!out) {
            fs::remove(part, ec);
            return "Couldn't write " + target + " (is the disk full?)";
        }
    }
    fs::rename(part, target, ec);
    if (ec) return "Couldn't write " + target;
    ++written_;
    storedBytes_ += object.size();
    return "";
}

std::string StoreFileObjects(ReleaseObjectWriter& writer, const std::string& path, ChunkDigest& chunkList) {
    ChunkList list;
    std::string err;
    bool ok = cutFileChunks(path, list, [&](const ChunkEntry& entry, std::span<const uint8_t> bytes) {
        // The callback returns nothing and so cannot stop the cutting; after the first failed put
        // the remaining chunks are passed over and that first error is kept.
        if (err.empty()) err = writer.put(entry.digest, bytes);
    });
    // Looked at before ok, so a failure to store is not reported as a failure to read.
    if (!err.empty()) return err;
    if (!ok) return "Couldn't read " + path;
    std::vector<uint8_t> encoded = encodeChunkList(list);
    chunkList = digestOfBytes(encoded);
    // The list goes in last, once its chunks have all been stored.
    return writer.put(chunkList, encoded);
}

std::string VerifyFileObjects(const std::string& releaseFolder, const std::string& fileName, uint64_t expectedSize,
                              const std::string& expectedDigest, const std::string& chunkListHex) {
    const std::string base = WithSlash(releaseFolder);
    ChunkDigest listDigest{};
    if (!chunkDigestFromHex(chunkListHex, listDigest)) return "The chunk list of " + fileName + " has a bad name";
    std::vector<uint8_t> object, raw;
    std::string listPath = base + chunkObjectName(listDigest);
    // The limit here is the general one for chunk lists; for the chunks below it is the size their
    // list gives.
    std::string err = ReadObject(listPath, ObjectLimit(MaxChunkListBytes), object);
    if (!err.empty()) return "The chunk list of " + fileName + " (" + listPath + ") " + err;
    err = decodeChunkObject(object, listDigest, MaxChunkListBytes, raw);
    if (!err.empty()) return "The chunk list of " + fileName + " (" + listPath + ") is " + err;
    ChunkList list;
    err = decodeChunkList(raw, expectedSize, list);
    if (!err.empty()) return "The chunk list of " + fileName + " doesn't describe it: " + err;
    DigestHasher whole;
    for (const ChunkEntry& chunk : list.chunks) {
        std::string chunkPath = base + chunkObjectName(chunk.digest);
        err = ReadObject(chunkPath, ObjectLimit(chunk.size), object);
        if (!err.empty()) return "A chunk of " + fileName + " (" + chunkPath + ") " + err;
        err = decodeChunkObject(object, chunk.digest, chunk.size, raw);
        if (!err.empty()) return "A chunk of " + fileName + " (" + chunkPath + ") is " + err;
        // An exact match is asked for, so a wrong length is reported against its own chunk and not
        // just as a wrong total.
        if (raw.size() != chunk.size) return "A chunk of " + fileName + " (" + chunkPath + ") has the wrong size";
        // Chunks are added in list order, so the right chunks in the wrong order fail the digest
        // comparison too.
        whole.add(raw);
    }
    if (whole.finish() != expectedDigest) return "The chunks of " + fileName + " don't add up to its signed digest";
    return "";
}
