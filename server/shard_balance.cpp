// The shard balancer's plan: greedy moves from the busiest thread to the idlest.
#include "server/shard_balance.h"

#include <algorithm>

// Works on a private copy of the shards and a running sum per thread, updating both after each
// choice so that the next one sees it; the caller's shards stay as they were.
std::vector<ShardMove> PlanShardMoves(std::span<const ShardLoad> shards, size_t threads) {
    std::vector<ShardMove> moves;
    if (threads < 2) return moves;
    std::vector<ShardLoad> plan(shards.begin(), shards.end());
    std::vector<size_t> load(threads, 0);
    for (const ShardLoad& s : plan)
        if (s.owner < threads) load[s.owner] += s.downloads;
    for (size_t step = 0; step < plan.size(); ++step) {
        const size_t busiest = static_cast<size_t>(std::max_element(load.begin(), load.end()) - load.begin());
        const size_t idlest = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        const size_t gap = load[busiest] - load[idlest];
        auto offHalf = [&](const ShardLoad& s) {
            // Doubling avoids a fraction, and the branch keeps the unsigned subtraction from
            // wrapping. With a gap of 10, 4 downloads give 2 and 7 give 4, so the 4 wins.
            return 2 * s.downloads > gap ? 2 * s.downloads - gap : gap - 2 * s.downloads;
        };
        size_t best = plan.size();
        for (size_t i = 0; i < plan.size(); ++i) {
            const ShardLoad& s = plan[i];
            // Moving a shard as large as the gap would only swap the two threads' roles.
            if (s.owner != busiest || s.moving || s.downloads == 0 || s.downloads >= gap) continue;
            if (best == plan.size() || offHalf(s) < offHalf(plan[best])) best = i;
        }
        if (best == plan.size()) break;
        moves.push_back({best, idlest});
        plan[best].moving = true;
        plan[best].owner = idlest;
        load[busiest] -= plan[best].downloads;
        load[idlest] += plan[best].downloads;
    }
    return moves;
}
