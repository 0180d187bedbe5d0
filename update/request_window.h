// RequestWindow: how many bytes of chunks the launcher keeps asked for and not yet answered,
// found as the download runs. A chunk's answer needs a round trip, so a fixed number of requests
// caps the speed at that many chunks per round trip (four of 256 KiB: 6.7 MiB/s at 150 ms), and
// of small files, one round trip each. Here the window is three times the best rate of the last
// seconds over the shortest time a request took to be answered: while the path has room the
// rate follows the window and the window triples each round trip; once the server's own window
// or the line holds the rate, more requests only wait at the server, and the window stays.
// Requests waiting there cost the server a few bytes each; the bytes in flight are its concern.
#pragma once

#include <cstdint>

class RequestWindow {
public:
    static constexpr uint64_t MinimumBytes = 1u << 20;  // Four chunks of 256 KiB, never less
    static constexpr uint64_t MaximumBytes = 64u << 20;
    // Requests outstanding at most: vantor-server keeps 2048 waiting per peer, and servers before
    // it 64, dropping any more; 64 chunks are still 16 MiB, or 1 MiB of small files.
    static constexpr int32_t MaximumRequests = 64;
    static constexpr double Gain = 3;
    static constexpr double RateExpirySeconds = 2;       // A best rate older than this gives way
    static constexpr double MinimumRoundSeconds = 0.01;  // Rate samples span at least this long

    // Back to the start (a new run or source).
    void reset() { *this = RequestWindow(); }
    // A request asked at askedAt was answered at now with bytes (seconds on one clock).
    void answered(double askedAt, double now, uint64_t bytes);
    uint64_t bytes() const { return window; }

private:
    uint64_t window = MinimumBytes;
    double shortestWait = 0;  // 0: none seen yet
    bool sampling = false;
    double sampleStart = 0;
    uint64_t sampleBytes = 0;
    double bestRate = 0;  // Bytes per second
    double bestRateAt = 0;
};
