// vantor-server under a service manager (a Type=notify unit): it says when it is ready and when
// it stops, and feeds the watchdog while every network thread keeps turning. Where the manager
// did not ask for it (no NOTIFY_SOCKET, no WATCHDOG_USEC), nothing is sent and nothing runs.
#pragma once

#include <atomic>
#include <string>
#include <thread>

struct GameServer;

// "READY=1" with a status line, once the server listens.
void NotifyReady(const std::string& status);
// "STOPPING=1", as the stop begins.
void NotifyStopping();

// Sends "WATCHDOG=1" every half of the manager's watchdog time-out, while every network thread
// has made a turn since the last one; a stalled thread starves the watchdog (logged once), so
// the manager restarts a server that no longer serves.
class ServiceWatchdog {
public:
    // Starts feeding when the manager set a watchdog; does nothing otherwise. Feeding ends once
    // `serverStopping` is set (the network threads then end, and must not count as stuck).
    void start(const GameServer& server, const std::atomic<bool>& serverStopping);
    // Stops the feeding thread. Idempotent.
    void stop();
    ~ServiceWatchdog() { stop(); }

private:
    std::atomic<bool> stopping{false};
    std::thread thread;
};
