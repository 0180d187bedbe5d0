// The shard balancer's plan: which shards move where so the network threads' downloads even out.
#include <gtest/gtest.h>

#include <algorithm>

#include "server/shard_balance.h"

namespace {

// Gives shard lists to PlanShardMoves and checks the moves it returns, each a shard index and a
// target thread. LoadsAfter applies such a plan to its own copy of the shards and adds up the
// downloads per owner, so the caller's list stays unchanged. Owners and targets index the load
// vector and must be below the thread count.
std::vector<size_t> LoadsAfter(std::vector<ShardLoad> shards, const std::vector<ShardMove>& moves, size_t threads) {
    for (const ShardMove& m : moves) shards[m.shard].owner = m.to;
    std::vector<size_t> load(threads, 0);
    for (const ShardLoad& s : shards) load[s.owner] += s.downloads;
    return load;
}

}  // namespace

TEST(ShardBalance, MovesNarrowTheGapAndStopWhereNoneCan) {
    struct Case {
        const char* what;
        std::vector<ShardLoad> shards;  // downloads, owner, moving
        size_t threads;
        std::vector<ShardMove> moves;
    };
    const std::vector<Case> cases = {
        {"one thread: nothing to move to", {{5, 0, false}, {0, 0, false}}, 1, {}},
        {"even already", {{2, 0, false}, {1, 1, false}, {1, 1, false}}, 2, {}},
        {"a gap of one never moves (it would only swap)", {{2, 0, false}, {1, 1, false}}, 2, {}},
        {"one shard holds the whole gap: moving it would not narrow it", {{4, 0, false}, {0, 1, false}}, 2, {}},
        {"the shard nearest half the gap goes",
         {{1, 0, false}, {3, 0, false}, {2, 0, false}, {0, 1, false}},
         2,
         {{1, 1}}},
        {"idle shards are never moved", {{0, 0, false}, {0, 0, false}, {3, 0, false}, {1, 0, false}}, 3, {{2, 1}}},
        {"a shard on its way stays where it is going",
         {{1, 0, true}, {1, 0, false}, {1, 0, false}, {0, 1, false}},
         2,
         {{1, 1}}},
        {"several moves, to different threads",
         {{2, 0, false}, {2, 0, false}, {2, 0, false}, {2, 0, false}, {0, 1, false}, {0, 2, false}},
         3,
         {{0, 1}, {1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The order of moves counts too. In the last row the loads go from 8, 0, 0 to 6, 2, 0 and
        // then 4, 2, 2. The gap is now 2 and each busy shard holds 2, so another move would only
        // swap the loads.
        EXPECT_EQ(PlanShardMoves(c.shards, c.threads), c.moves);
    }
}

// Fifty downloads hashed unevenly over 32 shards, all starting on the threads in turn: the plan
// leaves no thread more than a shard's worth above another, and planning again moves nothing.
TEST(ShardBalance, ARandomSpreadEndsEvenAndStaysPut) {
    std::vector<ShardLoad> shards(32);
    unsigned x = 12345;
    for (int d = 0; d < 50; ++d) {
        x = x * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat in short cycles.
        ++shards[(x >> 16) % 32].downloads;
    }
    for (size_t i = 0; i < shards.size(); ++i) shards[i].owner = i % 8;
    const std::vector<ShardMove> moves = PlanShardMoves(shards, 8);
    EXPECT_FALSE(moves.empty());
    const std::vector<size_t> load = LoadsAfter(shards, moves, 8);
    const size_t biggest = std::max_element(shards.begin(), shards.end(), [](auto& a, auto& b) {
                               return a.downloads < b.downloads;
                           })->downloads;
    // While the gap is larger than the biggest shard, moving a busy shard from the fullest thread
    // to the emptiest still narrows it, so a finished plan cannot stop earlier.
    EXPECT_LE(*std::max_element(load.begin(), load.end()) - *std::min_element(load.begin(), load.end()),
              std::max<size_t>(1, biggest));
    for (const ShardMove& m : moves) shards[m.shard].owner = m.to;
    EXPECT_TRUE(PlanShardMoves(shards, 8).empty());
}
