// Encoders and decoders of the update messages 60 to 66, on the shared message codec.
#include "update/update_messages.h"

#include <algorithm>

#include "net/message_codec.h"

namespace {

// Turns the update messages into bytes and back. An encoder starts a MessageWriter with the type
// byte and appends the fields in wire order; the matching decoder checks that byte with hasType,
// then reads the same fields in the same order through a MessageReader, whose ok flag gathers any
// failure up to the return. A field added or moved on one side must therefore change on the other
// too. The two header writers let a sender place the data itself, and must stay in step with the
// full layouts that the decoders read. Nothing is kept between calls.
bool hasType(std::span<const uint8_t> bytes, uint8_t type) { return !bytes.empty() && bytes[0] == type; }

// Only a view of the text, with no copy: the text must outlive the span.
std::span<const uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A u32 length and that many bytes, refused (ok cleared) when the length passes the end.
bool readBlob32(MessageReader& reader, std::vector<uint8_t>& out) {
    uint32_t length = reader.readU32();
    // The length comes from the message, so it is held against what is left before anything is
    // copied: a length of 10 with 6 bytes left is refused. Clearing ok as well makes a caller's
    // later look at reader.ok fail too.
    if (!reader.ok || length > reader.remaining()) {
        reader.ok = false;
        out.clear();
        return false;
    }
    out.assign(reader.bytes.begin() + static_cast<std::ptrdiff_t>(reader.pos),
               reader.bytes.begin() + static_cast<std::ptrdiff_t>(reader.pos + length));
    // Moves past the blob so that a second one can be read right after it, as decodeListSignature
    // does.
    reader.pos += length;
    return true;
}

}  // namespace

std::vector<uint8_t> encodeUpdateListRequest() { return {UpdateListRequestType}; }

bool decodeUpdateListRequest(std::span<const uint8_t> bytes) { return hasType(bytes, UpdateListRequestType); }

std::vector<uint8_t> encodeUpdateList(const SignedFileList& list) {
    MessageWriter writer(UpdateListType);
    writer.writeU16(list.listTag);
    writer.writeStr8(list.version);
    // The count travels as a u16, and the loop below uses the same capped number. Without the cap,
    // 70000 entries would be announced as 4464 (70000 - 65536) with all 70000 following.
    size_t count = std::min<size_t>(list.entries.size(), 65535);
    writer.writeU16(static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) {
        writer.writeStr8(list.entries[i].name);
        writer.writeU32(list.entries[i].size);
        writer.writeU64(list.entries[i].quickHash);
    }
    // A member isn't moved by a plain return, so without std::move the whole message would be
    // copied.
    return std::move(writer.bytes);
}

bool decodeUpdateList(std::span<const uint8_t> bytes, SignedFileList& list) {
    list = SignedFileList{};
    if (!hasType(bytes, UpdateListType)) return false;
    MessageReader reader(bytes);
    SignedFileList decoded;
    decoded.listTag = reader.readU16();
    decoded.version = reader.readStr8();
    uint16_t count = reader.readU16();
    // Every entry needs at least 13 bytes, so a count that cannot fit is refused before reading.
    if (!reader.ok || size_t(count) * 13 > reader.remaining()) return false;
    decoded.entries.reserve(count);
    for (uint16_t i = 0; i < count && reader.ok; ++i) {
        FileEntry entry;
        entry.name = reader.readStr8();
        entry.size = reader.readU32();
        entry.quickHash = reader.readU64();
        decoded.entries.push_back(std::move(entry));
    }
    // Longer names can still run past the end although the count passed. The entries went into a
    // local list, so the caller's stays empty instead of half filled.
    if (!reader.ok) return false;
    list = std::move(decoded);
    return true;
}

std::vector<uint8_t> encodeChunkRequest(std::string_view name, uint32_t offset) {
    MessageWriter writer(ChunkRequestType);
    writer.writeStr8(name);
    writer.writeU32(offset);
    return std::move(writer.bytes);
}

bool decodeChunkRequest(std::span<const uint8_t> bytes, ChunkRequest& request) {
    request = ChunkRequest{};
    if (!hasType(bytes, ChunkRequestType)) return false;
    MessageReader reader(bytes);
    request.name = reader.readStr8();
    request.offset = reader.readU32();
    // On false the request may hold the fields read before the cut, so it counts only after true.
    return reader.ok;
}

std::vector<uint8_t> encodeFileChunk(std::string_view name, uint32_t offset, uint32_t fileSize,
                                     std::span<const uint8_t> data) {
    MessageWriter writer(FileChunkType);
    // Sized for the whole message so that appending the data needs no second allocation: a 5-byte
    // name and 262144 bytes of data make 14 + 5 + 262144 = 262163.
    writer.bytes.reserve(FileChunkHeaderBytes + std::min<size_t>(name.size(), 255) + data.size());
    writer.writeStr8(name);
    writer.writeU32(offset);
    writer.writeU32(fileSize);
    writer.writeBlob32(data);
    return std::move(writer.bytes);
}

void writeFileChunkHeader(uint8_t* out, std::string_view name, uint32_t offset, uint32_t fileSize,
                          uint32_t dataLength) {
    MessageWriter writer(FileChunkType);
    writer.writeStr8(name);
    writer.writeU32(offset);
    writer.writeU32(fileSize);
    writer.writeU32(dataLength);
    // Nothing here checks the room at out, which the caller must provide: a 5-byte name takes 19
    // bytes, and the data belongs at out + 19. The length written last stands where
    // encodeFileChunk's writeBlob32 puts its own.
    std::copy(writer.bytes.begin(), writer.bytes.end(), out);
}

bool decodeFileChunk(std::span<const uint8_t> bytes, FileChunk& chunk) {
    // The fields are cleared one by one because assigning a fresh FileChunk would give up the data
    // buffer's capacity.
    chunk.name.clear();
    chunk.offset = chunk.fileSize = 0;
    chunk.data.clear();
    if (!hasType(bytes, FileChunkType)) return false;
    MessageReader reader(bytes);
    chunk.name = reader.readStr8();
    chunk.offset = reader.readU32();
    chunk.fileSize = reader.readU32();
    return readBlob32(reader, chunk.data) && reader.ok;
}

std::vector<uint8_t> encodeListSignature(std::string_view text, std::span<const uint8_t> signature) {
    MessageWriter writer(ListSignatureType);
    writer.writeBlob32(asBytes(text));
    writer.writeBlob32(signature);
    return std::move(writer.bytes);
}

bool decodeListSignature(std::span<const uint8_t> bytes, ListSignature& signature) {
    signature.text.clear();
    signature.signature.clear();
    if (!hasType(bytes, ListSignatureType)) return false;
    MessageReader reader(bytes);
    // readBlob32 fills byte vectors, so the text takes a detour through one. It is copied by its
    // length, so zero bytes inside it survive. A signature cut short still returns false, with the
    // text already set.
    std::vector<uint8_t> text;
    if (!readBlob32(reader, text)) return false;
    signature.text.assign(text.begin(), text.end());
    return readBlob32(reader, signature.signature) && reader.ok;
}

namespace {

// The digest goes out raw with no length before it; both sides rely on its fixed size.
void writeDigest(MessageWriter& writer, const ChunkDigest& digest) {
    writer.bytes.insert(writer.bytes.end(), digest.begin(), digest.end());
}

bool readDigest(MessageReader& reader, ChunkDigest& digest) {
    if (!reader.ok || reader.remaining() < digest.size()) {
        reader.ok = false;
        return false;
    }
    std::copy_n(reader.bytes.begin() + static_cast<std::ptrdiff_t>(reader.pos), digest.size(), digest.begin());
    reader.pos += digest.size();
    return true;
}

}  // namespace

std::vector<uint8_t> encodeObjectRequest(const ChunkDigest& digest, uint32_t offset) {
    MessageWriter writer(ObjectRequestType);
    writeDigest(writer, digest);
    writer.writeU32(offset);
    return std::move(writer.bytes);
}

bool decodeObjectRequest(std::span<const uint8_t> bytes, ObjectRequest& request) {
    request = ObjectRequest{};
    if (!hasType(bytes, ObjectRequestType)) return false;
    MessageReader reader(bytes);
    // The result needs no test here: a digest cut short clears reader.ok, which the return
    // reports.
    readDigest(reader, request.digest);
    request.offset = reader.readU32();
    return reader.ok;
}

void writeObjectDataHeader(uint8_t* out, const ChunkDigest& digest, uint32_t offset, uint32_t objectSize,
                           uint32_t dataLength) {
    MessageWriter writer(ObjectDataType);
    writeDigest(writer, digest);
    writer.writeU32(offset);
    writer.writeU32(objectSize);
    writer.writeU32(dataLength);
    std::copy(writer.bytes.begin(), writer.bytes.end(), out);
}

std::vector<uint8_t> encodeObjectData(const ChunkDigest& digest, uint32_t offset, uint32_t objectSize,
                                      std::span<const uint8_t> data) {
    // With no name in it the header has a fixed 45 bytes, so the buffer can be sized at once: 1000
    // bytes of data make 1045, the data starting at index 45.
    std::vector<uint8_t> out(ObjectDataHeaderBytes + data.size());
    writeObjectDataHeader(out.data(), digest, offset, objectSize, static_cast<uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), out.begin() + ObjectDataHeaderBytes);
    return out;
}

bool decodeObjectData(std::span<const uint8_t> bytes, ObjectData& data) {
    data.offset = data.objectSize = 0;
    data.data.clear();
    if (!hasType(bytes, ObjectDataType)) return false;
    MessageReader reader(bytes);
    readDigest(reader, data.digest);
    data.offset = reader.readU32();
    data.objectSize = reader.readU32();
    if (!readBlob32(reader, data.data) || !reader.ok) return false;
    // The sum is made in 64 bits, since in 32 an offset of 4294967295 plus 2 bytes would wrap to 1
    // and pass. For an object of 300000 bytes, a piece at 262144 may hold up to 37856. An
    // objectSize of 0 passes only with offset 0 and no data, which lets the answer for an object
    // the server lacks through.
    if (data.data.size() > ChunkSize || uint64_t(data.offset) + data.data.size() > data.objectSize) return false;
    return true;
}
