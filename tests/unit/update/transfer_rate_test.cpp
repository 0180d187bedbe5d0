// The download's smoothed speed on a controlled clock: nothing in the first second, the true
// rate once steady, a one-frame burst or a short stall moving the figure only a little, and
// the time left from it.
#include <gtest/gtest.h>

#include "update/transfer_rate.h"
#include "update_test_support.h"

namespace {

// Feeds rate at 60 samples a second from `from` for `seconds` at `bytesPerSecond`; the bytes
// and the time reached.
void feed(TransferRate& rate, double& now, uint64_t& bytes, double seconds, double bytesPerSecond) {
    for (int frame = 0; frame < static_cast<int>(seconds * 60); ++frame) {
        now += 1.0 / 60;
        bytes += static_cast<uint64_t>(bytesPerSecond / 60);
        rate.sample(now, bytes);
    }
}

TEST(TransferRate, SteadyFiguresBurstsAndStalls) {
    TransferRate rate;
    double now = 100;
    uint64_t bytes = 5000;  // Held bytes from an earlier run do not count as speed
    rate.sample(now, bytes);
    feed(rate, now, bytes, 0.9, 2e6);
    EXPECT_FALSE(rate.bytesPerSecond()) << "no figure in the first second";
    EXPECT_FALSE(rate.secondsLeft(1000));
    feed(rate, now, bytes, 0.2, 2e6);
    ASSERT_TRUE(rate.bytesPerSecond());
    EXPECT_NEAR(*rate.bytesPerSecond(), 2e6, 2e4);  // The first figure is the average so far
    ASSERT_TRUE(rate.secondsLeft(4000000));
    EXPECT_NEAR(*rate.secondsLeft(4000000), 2.0, 0.05);

    // One frame that brings ten frames' worth moves the figure by a few per cent, not tenfold.
    now += 1.0 / 60;
    bytes += static_cast<uint64_t>(10 * 2e6 / 60);
    rate.sample(now, bytes);
    EXPECT_LT(*rate.bytesPerSecond(), 2e6 * 1.07);
    // A quarter-second stall likewise, and the figure comes back.
    feed(rate, now, bytes, 0.25, 0);
    EXPECT_GT(*rate.bytesPerSecond(), 2e6 * 0.85);
    feed(rate, now, bytes, 10, 2e6);
    EXPECT_NEAR(*rate.bytesPerSecond(), 2e6, 2e4);

    // A new speed is reached within a few time constants.
    feed(rate, now, bytes, 3 * RateSmoothingSeconds, 8e6);
    EXPECT_NEAR(*rate.bytesPerSecond(), 8e6, 8e6 * 0.06);

    // Samples at the same instant teach nothing; a reset starts over.
    double before = *rate.bytesPerSecond();
    rate.sample(now, bytes + 100000000);
    EXPECT_EQ(*rate.bytesPerSecond(), before);
    rate.reset();
    EXPECT_FALSE(rate.bytesPerSecond());
}

TEST(TransferRate, NothingComingGivesNoFigure) {
    TransferRate rate;
    double now = 0;
    uint64_t bytes = 0;
    rate.sample(now, bytes);
    feed(rate, now, bytes, 3, 0);
    EXPECT_FALSE(rate.bytesPerSecond());
    EXPECT_FALSE(rate.secondsLeft(1));
}

// The run's own figures follow the chunks as they come on the run's clock.
TEST(TransferRate, TheRunsSpeedAndTimeLeftFollowTheChunks) {
    TempFolder game;
    ManualClock clock;
    GameUpdater updater{clock};
    ScriptedRun run;
    const size_t size = 40 * ChunkSize;
    run.startChecked(updater, game.folder(), {{"big.pak", patternBytes(size, 3)}});
    updater.step();
    ASSERT_EQ(updater.state(), UpdateState::Downloading);
    EXPECT_FALSE(updater.downloadSpeed());
    // One chunk every 0.1 s: 2.5 MiB a second.
    for (int i = 0; i < 20; ++i) {
        clock.advance(0.1);
        run.answer(1);
        updater.step();
    }
    ASSERT_TRUE(updater.downloadSpeed());
    EXPECT_NEAR(*updater.downloadSpeed(), 10.0 * ChunkSize, 0.05 * 10 * ChunkSize);
    ASSERT_TRUE(updater.downloadSecondsLeft());
    EXPECT_NEAR(*updater.downloadSecondsLeft(), 2.0, 0.15);  // 20 chunks to go
}

}  // namespace
