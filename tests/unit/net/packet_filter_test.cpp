// What the hosts deliver, with and without a channel state.
#include <gtest/gtest.h>

#include "net/packet_filter.h"

// Each row runs one packet through filterReceivedPacket against a fresh receiver, so no result
// depends on frames opened for an earlier row.
TEST(PacketFilter, Table) {
    KeyBlock block{};
    block[5] = 3;
    ChannelState sender;
    // Both ends install the same block, in opposite roles; with different keys the receiver could
    // not open these frames.
    installServerKeys(sender, block);  // Frames sealed by the server side, opened by the client side
    std::vector<uint8_t> sealedHello, sealedEmpty;
    sealFrame(sender, std::vector<uint8_t>{10, 1, 2}, sealedHello);
    sealFrame(sender, {}, sealedEmpty);

    // keyed chooses between passing the receiver's channel and passing nullptr; data is compared
    // only for delivered packets, so refused rows leave it empty.
    struct Case {
        const char* what;
        bool keyed;
        std::vector<uint8_t> packet;
        bool delivered;
        std::vector<uint8_t> data;
    };
    // With keys, plain 60, 64 and 66 pass while their neighbours 59 and 67 are refused, and 10
    // gets through only sealed.
    const std::vector<Case> cases = {
        {"empty, plain", false, {}, false, {}},
        {"empty, keyed", true, {}, false, {}},
        {"127 while plain", false, sealedHello, false, {}},
        {"hello while plain", false, {10, 24, 0}, true, {10, 24, 0}},
        {"update list while plain", false, {61, 1}, true, {61, 1}},
        {"sealed while keyed is opened", true, sealedHello, true, {10, 1, 2}},
        {"sealed empty message is dropped", true, sealedEmpty, false, {}},
        {"plain hello while keyed", true, {10, 24, 0}, false, {}},
        {"plain reply while keyed", true, {12, 0}, false, {}},
        {"update 60 while keyed", true, {60}, true, {60}},
        {"update 64 while keyed", true, {64, 0}, true, {64, 0}},
        {"type 59 while keyed", true, {59}, false, {}},
        {"object 66 while keyed", true, {66, 0}, true, {66, 0}},
        {"type 67 while keyed", true, {67}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelState receiver;
        installClientKeys(receiver, block);
        // The filter works in place, hence the copy: a sealed frame goes in and {10, 1, 2} comes
        // out in data.
        std::vector<uint8_t> data = c.packet, scratch;
        const bool delivered = filterReceivedPacket(c.keyed ? &receiver : nullptr, data, scratch);
        EXPECT_EQ(delivered, c.delivered);
        if (delivered) {
            EXPECT_EQ(data, c.data);
        }
    }
}
