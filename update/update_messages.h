// The update messages (types 60 to 66) on the wire, never sealed: encoders and decoders of both
// sides, so the launcher and the server share one definition of every layout. 65 and 66 fetch a
// release's chunk objects by digest; a server that does not know them ignores them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/chunking.h"
#include "update/signed_list.h"

inline constexpr uint8_t UpdateListRequestType = 60;  // launcher to server: the single byte 60
inline constexpr uint8_t UpdateListType = 61;         // server to launcher: the newest version's list
inline constexpr uint8_t ChunkRequestType = 62;       // launcher to server: a piece of one file
inline constexpr uint8_t FileChunkType = 63;          // server to launcher: that piece
inline constexpr uint8_t ListSignatureType = 64;      // server to launcher: the signed text and its signature
inline constexpr uint8_t ObjectRequestType = 65;      // launcher to server: a piece of one chunk object
inline constexpr uint8_t ObjectDataType = 66;         // server to launcher: that piece

// Bytes one ChunkRequest asks for, and the most one FileChunk carries (256 KiB).
inline constexpr uint32_t ChunkSize = 262144;
// A FileChunk's bytes besides its name and its data: the type, the name's length byte, then
// offset, file size and data length (u32 each).
inline constexpr size_t FileChunkHeaderBytes = 1 + 1 + 4 + 4 + 4;

// A ChunkRequest as the server reads it.
struct ChunkRequest {
    std::string name;     // At most 255 bytes
    uint32_t offset = 0;  // Where the wanted piece starts
};

// A FileChunk: one piece of one file.
struct FileChunk {
    std::string name;           // The file, as the list names it
    uint32_t offset = 0;        // Where the piece starts
    uint32_t fileSize = 0;      // The whole file's size
    std::vector<uint8_t> data;  // The piece
};

// An ObjectRequest: a piece of the object named by digest, from offset on.
struct ObjectRequest {
    ChunkDigest digest{};
    uint32_t offset = 0;
};

// An ObjectData: a piece of one object (at most ChunkSize bytes). objectSize 0 says the server
// holds no such object (no object is empty).
struct ObjectData {
    ChunkDigest digest{};
    uint32_t offset = 0;
    uint32_t objectSize = 0;
    std::vector<uint8_t> data;
};
inline constexpr size_t ObjectDataHeaderBytes = 1 + 32 + 4 + 4 + 4;

// A ListSignature: the signed text and its detached Ed25519 signature.
struct ListSignature {
    std::string text;
    std::vector<uint8_t> signature;
};

// 60: the one byte 60.
std::vector<uint8_t> encodeUpdateListRequest();
// True when bytes is an UpdateListRequest (its first byte is 60; later bytes are ignored).
bool decodeUpdateListRequest(std::span<const uint8_t> bytes);

// 61: listTag u16, version str8, count u16, then per entry name str8, size u32, quickHash u64.
// Names and the version longer than 255 bytes are cut; more than 65535 entries are cut.
std::vector<uint8_t> encodeUpdateList(const SignedFileList& list);
// False (and list left with no entries) for another type or a message cut short anywhere.
bool decodeUpdateList(std::span<const uint8_t> bytes, SignedFileList& list);

// 62: n = min(name length, 255), the name's first n bytes, offset u32.
std::vector<uint8_t> encodeChunkRequest(std::string_view name, uint32_t offset);
bool decodeChunkRequest(std::span<const uint8_t> bytes, ChunkRequest& request);

// 63: name str8, offset u32, file size u32, data length u32, data.
std::vector<uint8_t> encodeFileChunk(std::string_view name, uint32_t offset, uint32_t fileSize,
                                     std::span<const uint8_t> data);
// Writes a FileChunk's header for a piece of dataLength bytes into out (FileChunkHeaderBytes plus
// the name's length, at most 255, bytes),
// so a sender can read the piece straight into the bytes that follow it.
void writeFileChunkHeader(uint8_t* out, std::string_view name, uint32_t offset, uint32_t fileSize, uint32_t dataLength);
// False for another type, a cut field, or a data length beyond the bytes that remain.
// chunk.data's storage is reused from call to call.
bool decodeFileChunk(std::span<const uint8_t> bytes, FileChunk& chunk);

// 65: digest (32 bytes), offset u32.
std::vector<uint8_t> encodeObjectRequest(const ChunkDigest& digest, uint32_t offset);
bool decodeObjectRequest(std::span<const uint8_t> bytes, ObjectRequest& request);

// 66: digest (32 bytes), offset u32, object size u32, data length u32, data.
void writeObjectDataHeader(uint8_t* out, const ChunkDigest& digest, uint32_t offset, uint32_t objectSize,
                           uint32_t dataLength);
std::vector<uint8_t> encodeObjectData(const ChunkDigest& digest, uint32_t offset, uint32_t objectSize,
                                      std::span<const uint8_t> data);
// False for another type, a cut field, a data length beyond the bytes that remain, or a piece
// that does not lie inside the object it names.
bool decodeObjectData(std::span<const uint8_t> bytes, ObjectData& data);

// 64: text length u32, text, signature length u32, signature.
std::vector<uint8_t> encodeListSignature(std::string_view text, std::span<const uint8_t> signature);
bool decodeListSignature(std::span<const uint8_t> bytes, ListSignature& signature);
