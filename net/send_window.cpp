// SendWindow: the window from the delivery rate and the lowest round trip.
#include "net/send_window.h"

#include <algorithm>

void SendWindow::update(uint64_t acknowledgedBytes, uint32_t acknowledgedAtMs, uint32_t packetsLost,
                        uint32_t roundTripMs) {
    if (roundTripMs > 0 && (lowestRoundTrip == 0 || roundTripMs < lowestRoundTrip)) lowestRoundTrip = roundTripMs;
    if (!sampling) {
        sampling = true;
        sampleStart = acknowledgedAtMs;
        acknowledgedAtStart = acknowledgedBytes;
        lostAtStart = packetsLost;
        return;
    }
    // A sample runs from one acknowledgement to a later one a round trip or more after it, so a
    // peer's bytes are counted as they were acknowledged, whole packets at a time.
    const uint32_t round = std::max(lowestRoundTrip, MinimumRoundMs);
    const uint32_t elapsed = acknowledgedAtMs - sampleStart;
    if (elapsed < round || acknowledgedBytes == acknowledgedAtStart) return;
    const double delivered = double(acknowledgedBytes - acknowledgedAtStart);
    const double rate = delivered / elapsed;
    const bool heavyLoss = double(packetsLost - lostAtStart) * PacketBytes > delivered / 10;
    sampleStart = acknowledgedAtMs;
    acknowledgedAtStart = acknowledgedBytes;
    lostAtStart = packetsLost;
    if (rate >= bestRate || acknowledgedAtMs - bestRateAt > RateExpiryMs || heavyLoss) {
        bestRate = rate;
        bestRateAt = acknowledgedAtMs;
    }
    if (startup) {
        if (heavyLoss) {
            startup = false;
        } else if (bestRate >= rateAtLastGrowth * 1.25) {
            rateAtLastGrowth = bestRate;
            flatRounds = 0;
        } else if (++flatRounds >= 3) {
            startup = false;
        }
    }
    // The round trip the window must cover: the lowest seen, plus a little for the peer's own
    // pauses between reading its socket (a launcher draws frames in between).
    const double gain = startup ? 2.0 : heavyLoss ? 1.0 : 1.25;
    const double wanted = gain * bestRate * (std::max<uint32_t>(lowestRoundTrip, 1) + PauseAllowanceMs);
    window = static_cast<uint32_t>(std::clamp<double>(wanted, MinimumBytes, MaximumBytes));
}
