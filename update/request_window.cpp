// RequestWindow: the window from the answered bytes and the shortest wait for an answer.
#include "update/request_window.h"

#include <algorithm>

void RequestWindow::answered(double askedAt, double now, uint64_t bytes) {
    const double wait = std::max(now - askedAt, 0.0);
    if (shortestWait == 0 || wait < shortestWait) shortestWait = std::max(wait, 1e-4);
    if (!sampling) {
        // The first answer starts the count; its bytes came before it.
        sampling = true;
        sampleStart = now;
        sampleBytes = 0;
        return;
    }
    sampleBytes += bytes;
    const double elapsed = now - sampleStart;
    if (elapsed < std::max(shortestWait, MinimumRoundSeconds)) return;
    const double rate = double(sampleBytes) / elapsed;
    sampleStart = now;
    sampleBytes = 0;
    if (rate >= bestRate || now - bestRateAt > RateExpirySeconds) {
        bestRate = rate;
        bestRateAt = now;
    }
    const double wanted = Gain * bestRate * shortestWait;
    window = static_cast<uint64_t>(std::clamp<double>(wanted, double(MinimumBytes), double(MaximumBytes)));
}
