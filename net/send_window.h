// SendWindow: how many bytes the server lets one peer have in flight, found as its download runs.
// ENet keeps a fixed window (64 KiB at most by its protocol), so its throughput is that window
// over the round trip: 1.3 MiB/s at 50 ms, whatever the path could carry. A fixed large window
// instead floods a slow line's queue, and ENet, which resends only on time-outs that double
// with each try, then crawls. Here the window follows what the peer's acknowledgements show:
// the best delivery rate of the last seconds times the lowest round trip seen, with a gain on
// top. It starts small and doubles each round trip while the rate keeps growing; once three
// round trips in a row brought less than a quarter more, or a round lost more than one packet in
// ten (ENet's time-outs, which also count acknowledgements that came late), the gain drops to 5/4, which keeps the path full with a short queue. Random loss barely
// moves the delivery rate, so it does not shrink the window as a loss-driven one would; a round
// that loses heavily holds the window to the rate it delivered.
#pragma once

#include <cstdint>

class SendWindow {
public:
    static constexpr uint32_t MinimumBytes = 128 * 1024;  // Never less: also what a peer starts with
    static constexpr uint32_t MaximumBytes = 32u << 20;   // 1 Gbit/s at 250 ms
    static constexpr uint32_t RateExpiryMs = 2000;        // A best rate older than this gives way
    static constexpr uint32_t MinimumRoundMs = 10;        // Rate samples span at least this long
    static constexpr uint32_t PacketBytes = 1400;         // About one datagram, to weigh losses
    static constexpr uint32_t PauseAllowanceMs = 10;      // Added to the round trip: the peer's pauses between reads

    // Back to the start, for a new connection.
    void reset() { *this = SendWindow(); }
    // Takes the peer's state: all bytes it has acknowledged so far (a running total) and the time
    // in ms of the last acknowledgement among them, ENet's count of packets it had to send again,
    // and its smoothed round trip in ms. Call as often as convenient; the window changes once per
    // round trip.
    void update(uint64_t acknowledgedBytes, uint32_t acknowledgedAtMs, uint32_t packetsLost, uint32_t roundTripMs);
    uint32_t bytes() const { return window; }
    bool starting() const { return startup; }  // Still doubling each round trip

private:
    uint32_t window = MinimumBytes;
    bool sampling = false;
    uint32_t sampleStart = 0;  // The acknowledgement the sample starts at
    uint64_t acknowledgedAtStart = 0;
    uint32_t lostAtStart = 0;
    double bestRate = 0;  // Bytes per ms
    uint32_t bestRateAt = 0;
    uint32_t lowestRoundTrip = 0;  // 0: none seen yet
    double rateAtLastGrowth = 0;
    int flatRounds = 0;
    bool startup = true;
};
