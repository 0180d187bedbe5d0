// The replay window and the frame-length rules of openFrame, as one table of cases; the wipe of a channel state.
#include <gtest/gtest.h>

#include <new>

#include "net/replay_window.h"
#include "net/secure_channel.h"

namespace {

// Drives the replay window with sequences of counters, then checks the frame rules that rest on it
// and the wiping of keys. Accepting takes two calls: replayWindowMayAccept gives the answer, and
// replayWindowAccept then records the counter and updates the highest one, which the caller keeps
// outside the window. The frame test reaches the same rules through openFrame, with sender and
// receiver built from one key block.
struct ReplayCase {
    const char* what;
    std::vector<uint64_t> accepted;  // Counters accepted before, in order
    uint64_t counter;
    bool expected;
    uint64_t highestAfter;  // receiveHighest after the attempt
};

}  // namespace

TEST(ReplayWindow, Table) {
    // A counter is too old once counter + 8192 <= highest. With highest 10000, 1808 + 8192 = 10000
    // is refused, while 1809 + 8192 = 10001 is still looked up. Counters 8192 apart, such as 3 and
    // 8195, share a slot, so the mark of 3 must be gone when 8195 arrives.
    const std::vector<ReplayCase> cases = {
        {"counter 0 is never accepted", {}, 0, false, 0},
        {"the first counter", {}, 1, true, 1},
        {"a duplicate", {1, 2, 3}, 2, false, 3},
        {"the newest again", {1, 2, 3}, 3, false, 3},
        {"highest 10000: 1808 is too old", {10000}, 1808, false, 10000},
        {"highest 10000: 1809 is looked up and unseen", {10000}, 1809, true, 10000},
        {"highest 10000: 1809 seen before", {1809, 10000}, 1809, false, 10000},
        {"out of order inside the window", {1, 5, 3}, 4, true, 5},
        {"an earlier gap filled", {1, 5}, 2, true, 5},
        {"a jump of 8192 clears the window", {1, 2}, 8194, true, 8194},
        {"after a jump from 5 to 20000, 6 is too old", {5, 20000}, 6, false, 20000},
        {"jump of 8192: the cleared slot of 2 is too old", {2, 8194}, 2, false, 8194},
        {"jump of 8191 keeps the oldest counters looked up", {5, 8196}, 5, false, 8196},
        {"a slot reused by a later counter is clear", {3, 3 + 8192 - 1}, 3 + 8192, true, 3 + 8192},
        {"the top of the 64-bit range", {UINT64_MAX - 1}, UINT64_MAX, true, UINT64_MAX},
    };
    for (const ReplayCase& c : cases) {
        SCOPED_TRACE(c.what);
        ReplayWindow window;
        uint64_t highest = 0;
        for (uint64_t n : c.accepted) {
            // A refused setup counter ends the whole test, because the attempt below would
            // otherwise be judged against a different history.
            ASSERT_TRUE(replayWindowMayAccept(window, highest, n)) << n;
            replayWindowAccept(window, highest, n);
        }
        const bool accepted = replayWindowMayAccept(window, highest, c.counter);
        // Recording happens only after a yes, so a refusal leaves highest as it was: 3 after the
        // duplicate 2 in {1, 2, 3}.
        if (accepted) replayWindowAccept(window, highest, c.counter);
        EXPECT_EQ(accepted, c.expected);
        EXPECT_EQ(highest, c.highestAfter);
        if (accepted) {
            EXPECT_FALSE(replayWindowMayAccept(window, highest, c.counter)) << "accepted once only";
        }
    }
}

TEST(ReplayWindow, FrameLengthsAndCounters) {
    KeyBlock block{};
    block[0] = 9;
    ChannelState sender;
    installClientKeys(sender, block);
    std::vector<uint8_t> empty, one;
    sealFrame(sender, {}, empty);
    // The smallest frame is all overhead: 1 type byte, 8 counter bytes and 16 more for the tag.
    ASSERT_EQ(empty.size(), 25u);

    ChannelState receiver;
    installServerKeys(receiver, block);
    // Filled beforehand, so that finding it empty later proves openFrame replaced the old content.
    std::vector<uint8_t> opened{1, 2};
    // The short frame must not use up its counter, since the same receiver has to open the full
    // frame next.
    EXPECT_FALSE(openFrame(receiver, std::span(empty.data(), 24), opened)) << "24 bytes are too short";
    EXPECT_TRUE(openFrame(receiver, empty, opened)) << "25 bytes open to an empty message";
    EXPECT_TRUE(opened.empty());

    // Counter 0 on the wire is refused even with a valid tag for it.
    ChannelState zeroSender;
    installClientKeys(zeroSender, block);
    zeroSender.sendCounter = UINT64_MAX;  // The next frame wraps to 0
    sealFrame(zeroSender, std::vector<uint8_t>{5}, one);
    ChannelState fresh;
    installServerKeys(fresh, block);
    EXPECT_FALSE(openFrame(fresh, one, opened));

    // The receiver fresh has accepted nothing yet, so counter 1 in this copy is still unused and
    // the changed type byte alone makes it fail.
    std::vector<uint8_t> foreign = empty;
    foreign[0] = 126;
    EXPECT_FALSE(openFrame(fresh, foreign, opened));
}

TEST(ChannelStateWipe, KeysAreWipedWhenTheStateGoes) {
    // The object is built in memory the test owns, so its bytes can still be inspected after the
    // destructor has run.
    alignas(ChannelState) unsigned char storage[sizeof(ChannelState)];
    KeyBlock block;
    // A non-zero fill gives both keys bytes that differ from the wiped value.
    block.fill(0xa5);
    auto* state = new (storage) ChannelState();
    installClientKeys(*state, block);
    // The offsets are taken while the object is alive, because its members may not be used after
    // the destructor call.
    const size_t sendAt = reinterpret_cast<unsigned char*>(state->sendKey.data()) - storage;
    const size_t receiveAt = reinterpret_cast<unsigned char*>(state->receiveKey.data()) - storage;
    state->~ChannelState();
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(storage[sendAt + i], 0) << i;
        EXPECT_EQ(storage[receiveAt + i], 0) << i;
    }
}
