// MessageReader and MessageWriter: the wire primitives and their short-message rules.
#include <gtest/gtest.h>

#include "net/message_codec.h"

namespace {

// Takes ints so that numbers and characters can be mixed in one list. Each value is cut to its low
// byte.
std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

}  // namespace

TEST(MessageReader, IntegersAreLittleEndian) {
    // The leading 99 is the type byte. The reader starts behind it at position 1, and 1 + 2 + 4 +
    // 8 bytes then use up the remaining 15.
    const auto message = bytesOf({99, 1, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8});
    MessageReader reader(message);
    EXPECT_EQ(reader.readU8(), 1);
    EXPECT_EQ(reader.readU16(), 0x1234);
    EXPECT_EQ(reader.readU32(), 0x12345678u);
    EXPECT_EQ(reader.readU64(), 0x0807060504030201u);
    EXPECT_TRUE(reader.ok);
    EXPECT_EQ(reader.remaining(), 0u);
    // Reading past the end yields 0, clears ok and leaves the position at the end, so callers have
    // to look at ok to tell this from a real zero.
    EXPECT_EQ(reader.readU8(), 0);
    EXPECT_FALSE(reader.ok);
    EXPECT_EQ(reader.pos, message.size());
}

TEST(MessageReader, ACutIntegerKeepsTheBytesThatWereThere) {
    const auto message = bytesOf({99, 0x11, 0x22, 0x33});
    MessageReader reader(message);
    // The three bytes present fill the low places and the missing top byte counts as 0. The bytes
    // are used up although the read failed.
    EXPECT_EQ(reader.readU32(), 0x00332211u);
    EXPECT_FALSE(reader.ok);
    EXPECT_EQ(reader.pos, 4u);
}

TEST(MessageReader, Str8LongerThanTheRestIsEmptyAndReadingGoesOnAfterTheLength) {
    const auto message = bytesOf({99, 10, 'a', 'b', 'c', 'd'});
    MessageReader reader(message);
    EXPECT_EQ(reader.readStr8(), "");
    EXPECT_FALSE(reader.ok);
    // Only the length byte is consumed, so the next read returns the first byte of the text that
    // did not fit. Later values mean nothing once ok is false.
    EXPECT_EQ(reader.pos, 2u);
    EXPECT_EQ(reader.readU8(), 'a');
}

TEST(MessageReader, MissingLengthByteReadsAsEmpty) {
    const auto message = bytesOf({99});
    MessageReader reader(message);
    EXPECT_EQ(reader.readStr8(), "");
    EXPECT_FALSE(reader.ok);
}

TEST(MessageReader, Text32OfFourGibibytesAllocatesNothing) {
    // The length is the largest 32-bit number with a single byte behind it. Adding it to position
    // 5 in 32 bits would wrap round to 4 and look valid, so it has to be compared with what
    // remains.
    const auto message = bytesOf({99, 0xff, 0xff, 0xff, 0xff, 'x'});
    MessageReader reader(message);
    EXPECT_EQ(reader.readText32(), "");
    EXPECT_FALSE(reader.ok);
    EXPECT_EQ(reader.pos, 5u);
}

// A block is read whole or not at all, unlike an integer, which keeps the bytes it found.
TEST(MessageReader, BlockShortLeavesDestinationAndPosition) {
    const auto message = bytesOf({99, 1, 2, 3});
    MessageReader reader(message);
    std::array<uint8_t, 4> block{9, 9, 9, 9};
    reader.readBlock(block);
    EXPECT_FALSE(reader.ok);
    EXPECT_EQ(reader.pos, 1u);
    EXPECT_EQ(block, (std::array<uint8_t, 4>{9, 9, 9, 9}));
}

TEST(MessageReader, CountThatCannotFitIsRefused) {
    struct Case {
        std::vector<uint8_t> message;
        uint8_t expected;
        bool ok;
    };
    // A count is accepted only if at least that many bytes follow, one per element at the least: 2
    // with two bytes left passes, 3 with two bytes left becomes 0 and clears ok.
    const std::vector<Case> cases = {
        {bytesOf({99, 2, 'a', 'b'}), 2, true},
        {bytesOf({99, 3, 'a', 'b'}), 0, false},
        {bytesOf({99, 0}), 0, true},
        {bytesOf({99}), 0, false},
    };
    for (const Case& c : cases) {
        MessageReader reader(c.message);
        EXPECT_EQ(reader.readCount(), c.expected);
        EXPECT_EQ(reader.ok, c.ok);
    }
    const auto message = bytesOf({99, 5, 1});
    MessageReader alreadyBad(message);
    alreadyBad.ok = false;
    EXPECT_EQ(alreadyBad.readCount(), 0);
}

TEST(MessageWriter, WritesTheWireForms) {
    MessageWriter writer(42);
    writer.writeU8(1);
    writer.writeU16(0x1234);
    writer.writeU32(0x12345678);
    writer.writeStr8("hi");
    writer.writeBlob32(bytesOf({7, 8}));
    // 42 from the constructor comes first as the type byte. A str8 carries a one-byte length, a
    // blob32 a four-byte little-endian one.
    EXPECT_EQ(writer.bytes, bytesOf({42, 1, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 2, 'h', 'i', 2, 0, 0, 0, 7, 8}));
}

TEST(MessageWriter, Str8IsCutAt255Bytes) {
    MessageWriter writer(1);
    writer.writeStr8(std::string(300, 'n'));
    // One type byte, one length byte and 255 characters. Without the cut, 300 would be stored in
    // the length byte as 44 and the reader would take the rest for the next field.
    ASSERT_EQ(writer.bytes.size(), 1u + 1 + 255);
    EXPECT_EQ(writer.bytes[1], 255);
    MessageReader reader(writer.bytes);
    EXPECT_EQ(reader.readStr8(), std::string(255, 'n'));
    EXPECT_TRUE(reader.ok);
}
