// Which network shards move to which network thread so that the threads' downloads even out.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

// What the balancer knows of one shard.
struct ShardLoad {
    size_t downloads = 0;  // Peers with chunk requests waiting
    size_t owner = 0;      // The thread that has it, or that it is on its way to
    bool moving = false;   // Already on its way: it stays where `owner` says
};

// One shard handed over to thread `to`.
struct ShardMove {
    size_t shard = 0;
    size_t to = 0;
    bool operator==(const ShardMove&) const = default;
};

// The moves, in order, for these shards over `threads` threads. Each one takes a shard from the
// thread with the most downloads to the one with the fewest and narrows the gap between them,
// with the shard closest to half the gap; it stops when no shard can narrow it (a gap of one
// never can), so a steady load moves nothing back and forth. Each shard moves once at most.
std::vector<ShardMove> PlanShardMoves(std::span<const ShardLoad> shards, size_t threads);
