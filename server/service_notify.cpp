// The service manager's notifications through libsystemd's sd_notify, which does nothing when
// NOTIFY_SOCKET is not set.
#include "server/service_notify.h"

#include "platform/clock.h"
#include "server/game_server.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <vector>

void NotifyReady(const std::string& status) { sd_notify(0, ("READY=1\nSTATUS=" + status).c_str()); }

void NotifyStopping() { sd_notify(0, "STOPPING=1\nSTATUS=stopping"); }

void ServiceWatchdog::start(const GameServer& server, const std::atomic<bool>& serverStopping) {
    uint64_t timeoutUsec = 0;
    if (sd_watchdog_enabled(0, &timeoutUsec) <= 0 || timeoutUsec == 0) return;
    const double interval = static_cast<double>(timeoutUsec) / 2e6;
    ServerLog("feeding the service watchdog every " + std::to_string(static_cast<int>(interval * 1000)) + " ms");
    stopping = false;
    thread = std::thread([this, &server, &serverStopping, interval] {
        std::vector<uint64_t> lastTurns(server.threads.size(), UINT64_MAX);
        bool stallLogged = false;
        double next = MonotonicSeconds();
        while (!stopping.load() && !serverStopping.load()) {
            if (MonotonicSeconds() < next) {
                SleepMilliseconds(static_cast<int>(std::clamp(interval * 250, 1.0, 50.0)));
                continue;
            }
            next = MonotonicSeconds() + interval;
            // A network thread waits at most IdleWaitMs between turns, far less than any sane
            // watchdog time-out: one that made no turn since the last feed is stuck.
            size_t stalled = 0;
            for (size_t i = 0; i < server.threads.size(); ++i) {
                const uint64_t turns = server.threads[i]->turns.load();
                if (turns == lastTurns[i]) stalled = i + 1;
                lastTurns[i] = turns;
            }
            if (stalled == 0) {
                sd_notify(0, "WATCHDOG=1");
                stallLogged = false;
            } else if (!stallLogged) {
                ServerLog("network thread " + std::to_string(stalled) + " made no turn in " +
                          std::to_string(static_cast<int>(interval * 1000)) + " ms: the watchdog is not fed");
                stallLogged = true;
            }
        }
    });
}

void ServiceWatchdog::stop() {
    stopping = true;
    if (thread.joinable()) thread.join();
}
