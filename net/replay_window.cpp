// The replay window's two steps: the look-up before authentication and the slide after it.
#include "net/replay_window.h"

namespace {

bool isMarked(const ReplayWindow& window, uint64_t c) {
    return (window.words[(c / 64) % ReplayWindowWords] >> (c % 64)) & 1u;
}

}  // namespace

bool replayWindowMayAccept(const ReplayWindow& window, uint64_t highest, uint64_t c) {
    if (c == 0) return false;
    if (highest >= ReplayWindowBits && c <= highest - ReplayWindowBits) return false;
    if (c <= highest && isMarked(window, c)) return false;
    return true;
}

void replayWindowAccept(ReplayWindow& window, uint64_t& highest, uint64_t c) {
    if (c > highest) {
        if (c - highest < ReplayWindowBits) {
            // Counted by distance, so the loop also ends when c is the largest counter.
            for (uint64_t step = 1; step <= c - highest; ++step) {
                const uint64_t n = highest + step;
                window.words[(n / 64) % ReplayWindowWords] &= ~(uint64_t{1} << (n % 64));
            }
        } else {
            window.words.fill(0);
        }
        highest = c;
    }
    window.words[(c / 64) % ReplayWindowWords] |= uint64_t{1} << (c % 64);
}
