// LinkSupervisor: the account link's reconnect timer, and what the pages read of it (whether a
// reconnection is under way, whether the link was ever secured). Built on ServerLink.
#pragma once

#include <cstdint>
#include <string>

#include "net/server_link.h"

// What a supervisor step saw that its caller acts on.
enum class SupervisorEvent : uint8_t {
    None = 0,
    CameBack = 1,  // The link is secured again after a reconnection
};

// Keeps the account link connected: a retryable failure arms a 5-second timer, and each time it
// runs out the link tries its server again. A permanent failure stays on screen. One instance
// beside the link; main thread only. A fresh one has seen nothing.
class LinkSupervisor {
public:
    // One step, right after ServerLink::poll, at now (seconds on the frame clock), by the link's state:
    // - Secured: a reconnection under way is over (CameBack), and the link counts as ever secured;
    // - FailedRetryable: arms the timer (clearing requestInFlight: that reply will never come), and
    //   reconnects whenever the timer has run out, arming it again;
    // - Connecting, Closed, FailedPermanent: nothing; a reconnection under way stays under way.
    SupervisorEvent step(ServerLink& link, double now, bool& requestInFlight);

    bool reconnecting() const { return reconnectingNow; }  // From a retryable failure until secured again
    bool everSecured() const { return securedOnce; }       // The link was secured without error at least once
    double nextAttemptAt() const { return attemptAt; }     // When the timer runs out; meaningful while reconnecting

private:
    bool reconnectingNow = false;
    bool securedOnce = false;
    double attemptAt = 0;
};

// The connection notice of the home page: while reconnecting "Lost connection to server. Attempting
// to reconnect" (after the link was once secured) or "Can't reach the server. Attempting to
// reconnect"; otherwise the link's errorText (maybe empty).
std::string connectionNotice(const ServerLink& link, const LinkSupervisor& supervisor);
