// SendWindow over a simulated path: a line of some rate and round trip that delivers at most
// what the window lets out, with losses as ENet counts them.
#include <gtest/gtest.h>

#include <algorithm>

#include "net/send_window.h"

namespace {

struct Path {
    double bytesPerMs;     // The line's rate
    uint32_t roundTripMs;  // Without a queue; a multiple of 4
    double lostShare;      // Of the packets sent each round, counted lost by ENet
};

// Runs `rounds` round trips: each delivers what the window allows, up to the line's rate, and
// reports it in a few acknowledgements. Returns the window after each round.
std::vector<uint32_t> run(SendWindow& w, const Path& path, int rounds, uint32_t& clock, uint64_t& acked, double& lost) {
    std::vector<uint32_t> windows;
    for (int r = 0; r < rounds; ++r) {
        const uint32_t step = path.roundTripMs / 4;
        const double perRound = std::min<double>(w.bytes(), path.bytesPerMs * step * 4);
        for (int part = 0; part < 4; ++part) {
            clock += step;
            acked += static_cast<uint64_t>(perRound / 4);
            lost += perRound / 4 / SendWindow::PacketBytes * path.lostShare;
            w.update(acked, clock, static_cast<uint32_t>(lost), path.roundTripMs);
        }
        windows.push_back(w.bytes());
    }
    return windows;
}

std::vector<uint32_t> run(SendWindow& w, const Path& path, int rounds) {
    uint32_t clock = 1000;
    uint64_t acked = 0;
    double lost = 0;
    return run(w, path, rounds, clock, acked, lost);
}

TEST(SendWindow, GrowsToCoverTheLineAndStopsThere) {
    struct Case {
        const char* name;
        Path path;
    } cases[] = {
        {"1 Gbit/s, 48 ms", {125000, 48, 0}},
        {"1 Gbit/s, 150 ms", {125000, 150, 0}},
        {"1 Gbit/s, 150 ms, 1 % lost", {125000, 150, 0.01}},
        {"20 Mbit/s, 48 ms", {2500, 48, 0}},
        {"100 Mbit/s, 20 ms", {12500, 20, 0}},
    };
    for (const Case& c : cases) {
        SendWindow w;
        EXPECT_EQ(w.bytes(), SendWindow::MinimumBytes) << c.name;
        std::vector<uint32_t> windows = run(w, c.path, 60);
        const double line = c.path.bytesPerMs * c.path.roundTripMs;
        const double room = c.path.bytesPerMs * (c.path.roundTripMs + SendWindow::PauseAllowanceMs);
        const double wanted = std::clamp<double>(room, SendWindow::MinimumBytes, SendWindow::MaximumBytes);
        // Full within a dozen round trips (from 128 KiB, doubling), and never far beyond.
        auto full =
            std::find_if(windows.begin(), windows.end(), [&](uint32_t b) { return b >= std::min(line, wanted); });
        EXPECT_LT(full - windows.begin(), 12) << c.name;
        EXPECT_FALSE(w.starting()) << c.name << ": the rate stopped growing";
        EXPECT_GE(windows.back(), wanted * 0.99) << c.name;
        EXPECT_LE(windows.back(), std::max<double>(SendWindow::MinimumBytes, room * 1.3)) << c.name;
        EXPECT_LE(*std::max_element(windows.begin(), windows.end()), std::max<double>(wanted, 2.1 * room)) << c.name;
    }
}

TEST(SendWindow, HeavyLossEndsTheDoublingAndHoldsTheWindowToWhatCameThrough) {
    SendWindow w;
    uint32_t clock = 1000;
    uint64_t acked = 0;
    double lost = 0;
    run(w, {125000, 48, 0}, 4, clock, acked, lost);
    ASSERT_TRUE(w.starting());
    const uint32_t before = w.bytes();
    run(w, {125000, 48, 0.3}, 1, clock, acked, lost);
    EXPECT_FALSE(w.starting());
    EXPECT_LE(w.bytes(), before);
}

TEST(SendWindow, StaysPutWithoutAcknowledgementsAndAtItsBounds) {
    SendWindow w;
    for (uint32_t t = 0; t < 10000; t += 10) w.update(0, 0, 0, 30);
    EXPECT_EQ(w.bytes(), SendWindow::MinimumBytes) << "a peer that acknowledges nothing gets no more";
    // 10 Gbit/s at 300 ms would want 375 MB.
    SendWindow fast;
    run(fast, {1250000, 300, 0}, 40);
    EXPECT_EQ(fast.bytes(), SendWindow::MaximumBytes);
}

}  // namespace
