// Bounds-checked reading and little-endian writing of the protocol's wire forms.
#include "net/message_codec.h"

#include <algorithm>
#include <cstring>

// Turns wire bytes into values and back. The reader moves pos through a borrowed message and keeps
// a failure in ok, so a decoder can run its whole sequence of reads and test ok once at the end.
// Its bounds checks compare against remaining(), which holds only while pos stays at or below the
// message size. The writer appends in the same layouts, so a write must be matched by a read of
// the same width and order.
MessageReader::MessageReader(std::span<const uint8_t> message, size_t start)
    : bytes(message), pos(std::min(start, message.size())) {
    // The clamp above keeps remaining() from wrapping below zero: an empty message with start 1
    // gets pos 0 and fails here.
    if (start > message.size()) ok = false;
}

uint8_t MessageReader::readU8() {
    if (pos >= bytes.size()) {
        ok = false;
        return 0;
    }
    return bytes[pos++];
}

namespace {

// Each present byte is consumed and kept; each missing one reads as 0 (readU8 clears ok).
template <typename T>
T readLittleEndian(MessageReader& reader) {
    T value = 0;
    // Bytes 0x18 0x01 give 0x18 | 0x01 << 8 = 0x0118, which is 280.
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(reader.readU8()) << (8 * i);
    return value;
}

}  // namespace

uint16_t MessageReader::readU16() { return readLittleEndian<uint16_t>(*this); }
uint32_t MessageReader::readU32() { return readLittleEndian<uint32_t>(*this); }
uint64_t MessageReader::readU64() { return readLittleEndian<uint64_t>(*this); }

void MessageReader::readBlock(std::span<uint8_t> out) {
    if (remaining() < out.size()) {
        ok = false;
        return;
    }
    // memcpy must not be given a null pointer even for zero bytes, and an empty span may hold one.
    if (!out.empty()) std::memcpy(out.data(), bytes.data() + pos, out.size());
    pos += out.size();
}

std::string MessageReader::readStr8() {
    const size_t length = readU8();
    // A missing length byte reads as 0 and passes this test; ok is already false by then.
    if (remaining() < length) {
        ok = false;
        return {};
    }
    std::string text(reinterpret_cast<const char*>(bytes.data() + pos), length);
    pos += length;
    return text;
}

std::string MessageReader::readText32() {
    const uint64_t length = readU32();
    // Compared before anything is allocated, so a length of 4 GiB costs nothing.
    if (remaining() < length) {
        ok = false;
        return {};
    }
    std::string text(reinterpret_cast<const char*>(bytes.data() + pos), static_cast<size_t>(length));
    pos += static_cast<size_t>(length);
    return text;
}

uint8_t MessageReader::readCount() {
    const uint8_t count = readU8();
    // List elements take at least one byte, so a count of 5 with 4 bytes left cannot be met.
    // Returning 0 keeps the caller's loop from running.
    if (!ok || remaining() < count) {
        ok = false;
        return 0;
    }
    return count;
}

void MessageWriter::writeU8(uint8_t value) { bytes.push_back(value); }

void MessageWriter::writeU16(uint16_t value) {
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void MessageWriter::writeU32(uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void MessageWriter::writeU64(uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void MessageWriter::writeBlock(std::span<const uint8_t> data) { bytes.insert(bytes.end(), data.begin(), data.end()); }

void MessageWriter::writeStr8(std::string_view text) {
    const size_t length = std::min<size_t>(text.size(), 255);
    bytes.push_back(static_cast<uint8_t>(length));
    bytes.insert(bytes.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

void MessageWriter::writeBlob32(std::span<const uint8_t> data) {
    writeU32(static_cast<uint32_t>(data.size()));
    writeBlock(data);
}

void MessageWriter::writeText32(std::string_view text) {
    writeBlob32({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}
