// MessageReader and MessageWriter: the wire conventions shared by every message of the protocol:
// little-endian integers, str8 and text32 strings, counted lists, and bounds-checked reading.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Reads one received message (type byte included) from position 1 on. Never reads past the end:
// a read that finds too few bytes yields zero or an empty value and clears `ok` for good.
struct MessageReader {
    std::span<const uint8_t> bytes;  // The whole message; not owned
    size_t pos = 1;                  // Next byte to read, just after the type byte
    bool ok = true;                  // False once any read came up short

    explicit MessageReader(std::span<const uint8_t> message, size_t start = 1);

    size_t remaining() const { return bytes.size() - pos; }  // Bytes left after pos
    uint8_t readU8();                                        // Missing byte reads as 0 and clears ok
    uint16_t readU16();  // Low byte first; present bytes are kept and consumed, missing ones read as 0
    uint32_t readU32();  // As readU16
    uint64_t readU64();  // As readU16
    // Copies out.size() bytes; when fewer remain, clears ok and leaves pos and out untouched.
    void readBlock(std::span<uint8_t> out);
    // One-byte length then the bytes; a length beyond the end clears ok and yields "" with pos just after the length.
    std::string readStr8();
    // As readStr8 with a four-byte length; never allocates more than the bytes that remain.
    std::string readText32();
    // One-byte element count; 0 with ok cleared when ok is already false or fewer than count bytes remain.
    uint8_t readCount();
};

// Builds one message: a growing byte vector that starts with its type byte.
struct MessageWriter {
    std::vector<uint8_t> bytes;

    explicit MessageWriter(uint8_t type) { bytes.push_back(type); }

    void writeU8(uint8_t value);
    void writeU16(uint16_t value);                    // Low byte first
    void writeU32(uint32_t value);                    // Low byte first
    void writeU64(uint64_t value);                    // Low byte first
    void writeBlock(std::span<const uint8_t> data);   // The bytes as they are
    void writeStr8(std::string_view text);            // min(length, 255), then that many leading bytes
    void writeBlob32(std::span<const uint8_t> data);  // Four-byte length, then the bytes
    void writeText32(std::string_view text);          // As writeBlob32 for text
};
