// The download's speed as the player reads it: bytes per second, smoothed over the last few
// seconds (an exponential moving average with a 2.5 s time constant) so the figure and the time
// left drift rather than jump from frame to frame, and not given at all for the first second.
#pragma once

#include <cstdint>
#include <optional>

inline constexpr double RateSmoothingSeconds = 2.5;  // Time constant of the average
inline constexpr double RateWarmUpSeconds = 1.0;     // No figure before this much has passed

class TransferRate {
public:
    // Starts over: the next sample is the first.
    void reset() { *this = TransferRate{}; }
    // The byte count `bytes` (never less than the last) at clock time `now` (seconds).
    void sample(double now, uint64_t bytes);
    // Bytes per second, once RateWarmUpSeconds have passed since the first sample and anything
    // came; nothing before.
    std::optional<double> bytesPerSecond() const;
    // Seconds until `remaining` bytes are in at the current speed; nothing while it is unknown.
    std::optional<double> secondsLeft(uint64_t remaining) const;

private:
    bool started = false;
    double firstAt = 0, lastAt = 0;
    uint64_t firstBytes = 0, lastBytes = 0;
    double average = 0;  // Bytes per second, valid once warmed up
    bool warm = false;
};
