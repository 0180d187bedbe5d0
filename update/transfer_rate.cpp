// The smoothed speed: an average over the warm-up second to begin with, then each new interval
// weighed by how long it lasted against the time constant.
#include "update/transfer_rate.h"

#include <cmath>

void TransferRate::sample(double now, uint64_t bytes) {
    if (!started) {
        started = true;
        firstAt = lastAt = now;
        firstBytes = lastBytes = bytes;
        return;
    }
    double interval = now - lastAt;
    if (interval <= 0) return;  // The same instant again (or a clock that went back): nothing to learn
    if (bytes < lastBytes) bytes = lastBytes;
    if (!warm) {
        if (now - firstAt < RateWarmUpSeconds) {
            lastAt = now;
            lastBytes = bytes;
            return;
        }
        // The first figure is the plain average since the start, so it begins where it belongs.
        average = static_cast<double>(bytes - firstBytes) / (now - firstAt);
        warm = true;
    } else {
        double current = static_cast<double>(bytes - lastBytes) / interval;
        average += (1.0 - std::exp(-interval / RateSmoothingSeconds)) * (current - average);
    }
    lastAt = now;
    lastBytes = bytes;
}

std::optional<double> TransferRate::bytesPerSecond() const {
    if (!warm || lastBytes == firstBytes) return std::nullopt;
    return average;
}

std::optional<double> TransferRate::secondsLeft(uint64_t remaining) const {
    std::optional<double> speed = bytesPerSecond();
    // Below a byte a second the figure would be years: say nothing rather than that.
    if (!speed || *speed < 1.0) return std::nullopt;
    return static_cast<double>(remaining) / *speed;
}
