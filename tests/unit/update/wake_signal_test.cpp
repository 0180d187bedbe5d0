// The worker's wake-up word: kept when nobody waits, taken once, and given across threads.
#include "update/wake_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using std::chrono::microseconds;

TEST(WakeSignal, AWordGivenBeforeTheWaitIsKeptForItAndTakenOnce) {
    WakeSignal signal;
    EXPECT_FALSE(signal.waitFor(microseconds(0)));  // Nothing given yet
    signal.notify();
    signal.notify();                                // Two words before a wait are one
    EXPECT_TRUE(signal.waitFor(microseconds(0)));   // Kept, though it came before the wait began
    EXPECT_FALSE(signal.waitFor(microseconds(0)));  // ... and taken by it
    signal.notify();
    signal.clear();  // Taken back: what it announced is being looked at anyway
    EXPECT_FALSE(signal.waitFor(microseconds(1000)));
}

TEST(WakeSignal, EveryWordFromAnotherThreadEndsAWait) {
    // The word comes at any moment against the wait: before it, while it sleeps, or as it
    // begins; none may be lost, or the waiter would sleep until the time-out.
    WakeSignal toWaiter, toGiver;
    constexpr int Rounds = 2000;
    std::thread giver([&] {
        for (int i = 0; i < Rounds; ++i) {
            toWaiter.notify();
            toGiver.wait();
        }
    });
    int woken = 0;
    for (int i = 0; i < Rounds; ++i) {
        if (toWaiter.waitFor(std::chrono::seconds(10))) ++woken;
        toGiver.notify();
    }
    giver.join();
    EXPECT_EQ(woken, Rounds);
}

}  // namespace
