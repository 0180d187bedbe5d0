// ReplayWindow: the anti-replay filter of the secure channel's receive side.
// A sliding window of the last 8192 frame counters below and including the highest accepted one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr uint64_t ReplayWindowBits = 8192;                  // Counters the window remembers
inline constexpr size_t ReplayWindowWords = ReplayWindowBits / 64;  // 128 words of 64 bits

// Remembers which counters within the window have been accepted. Counter c lives in word
// (c / 64) mod 128, bit c mod 64. The zero value (all clear, highest 0) is an empty window ready
// to use. The caller keeps `highest` (the channel's receiveHighest) beside it. Not thread-safe.
//
// Use in two steps so that nothing changes for a frame whose tag does not verify:
//   if (!replayWindowMayAccept(w, highest, c)) drop;   // counter 0, too old, or seen
//   ... authenticate ...
//   replayWindowAccept(w, highest, c);                 // slide and mark
struct ReplayWindow {
    std::array<uint64_t, ReplayWindowWords> words{};
};

// True when counter c could still be accepted: c is not 0, not older than the window
// (highest >= 8192 and c <= highest - 8192), and not already marked when c <= highest.
bool replayWindowMayAccept(const ReplayWindow& window, uint64_t highest, uint64_t c);

// Records c as accepted: when c > highest, clears the bits of highest+1..c (the whole window for
// a jump of 8192 or more) and sets highest = c; then marks c. Call only after MayAccept said yes.
void replayWindowAccept(ReplayWindow& window, uint64_t& highest, uint64_t c);
