// What one source address may hold and try: the connection cap and the attempt budget.
#include <gtest/gtest.h>

#include "server/address_limits.h"

namespace {

constexpr uint32_t A = 0x0100007f, B = 0x0200007f;  // 127.0.0.1 and 127.0.0.2

}  // namespace

TEST(AddressLimits, AttemptsSpendABudgetThatRefillsWithTime) {
    AddressLimits limits;
    limits.configure({64, 4, 8});
    struct Step {
        double at;
        uint32_t address;
        int attempts, allowed;
    } steps[] = {
        {10.0, A, 10, 8},   // a burst: the budget, then nothing
        {10.0, B, 3, 3},    // another address has its own
        {10.5, A, 3, 2},    // half a second gives two back
        {10.5, A, 1, 0},    // ... and no more
        {100.0, A, 20, 8},  // a long quiet time refills only up to the burst
        {99.0, A, 1, 0},    // a clock that goes back gives nothing
    };
    for (const Step& s : steps) {
        int allowed = 0;
        for (int i = 0; i < s.attempts; ++i) allowed += limits.allowAttempt(s.address, s.at);
        EXPECT_EQ(allowed, s.allowed) << "at " << s.at;
    }
}

TEST(AddressLimits, ConnectionsAreCappedPerAddressAndAnAddressAtItsCapMayNotEvenTry) {
    AddressLimits limits;
    limits.configure({2, 100, 100});
    EXPECT_TRUE(limits.addConnection(A));
    EXPECT_TRUE(limits.addConnection(A));
    EXPECT_FALSE(limits.addConnection(A)) << "a third one passes the cap";
    EXPECT_EQ(limits.connections(A), 2u);
    EXPECT_FALSE(limits.allowAttempt(A, 1.0));
    EXPECT_TRUE(limits.addConnection(B));
    limits.removeConnection(A);
    EXPECT_TRUE(limits.allowAttempt(A, 1.0));
    EXPECT_TRUE(limits.addConnection(A));
    limits.removeConnection(B);
    limits.removeConnection(B);  // one too many is harmless
    EXPECT_EQ(limits.connections(B), 0u);
}

TEST(AddressLimits, TheTableStaysBoundedUnderAttemptsFromManyAddresses) {
    AddressLimits limits;
    limits.configure({64, 1, 1});
    // Each address tries once; after the prune interval the quiet ones with a full budget go.
    for (uint32_t i = 0; i < 200000; ++i) limits.allowAttempt(i, 1.0 + i * 1e-4);
    EXPECT_LE(limits.trackedAddresses(), 65536u);
    // An address that holds a connection is remembered whatever the table's size.
    EXPECT_TRUE(limits.addConnection(0xffffffff));
    EXPECT_EQ(limits.connections(0xffffffff), 1u);
}
