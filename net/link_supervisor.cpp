// The account link's supervisor: one switch over the link's state per frame.
#include "net/link_supervisor.h"

// Retries a failed link, driven by one call per frame with the current time. A retryable failure
// starts a reconnecting phase that lasts through Connecting until Secured ends it and reports
// CameBack once.
SupervisorEvent LinkSupervisor::step(ServerLink& link, double now, bool& requestInFlight) {
    switch (link.state()) {
    case LinkState::Secured: {
        const bool cameBack = reconnectingNow;
        reconnectingNow = false;
        securedOnce = true;
        return cameBack ? SupervisorEvent::CameBack : SupervisorEvent::None;
    }
    case LinkState::FailedRetryable:
        // Only the first failed frame drops the pending request and sets the timer; later frames
        // just wait for it.
        if (!reconnectingNow) {
            reconnectingNow = true;
            requestInFlight = false;
            attemptAt = now + ReconnectDelaySeconds;
        }
        if (now >= attemptAt) {
            link.reconnect();
            // Rearming here spaces out attempts when reconnect fails at once.
            attemptAt = now + ReconnectDelaySeconds;
        }
        return SupervisorEvent::None;
    case LinkState::Connecting:
    case LinkState::Closed:
    case LinkState::FailedPermanent: return SupervisorEvent::None;
    }
    return SupervisorEvent::None;
}

std::string connectionNotice(const ServerLink& link, const LinkSupervisor& supervisor) {
    if (supervisor.reconnecting())
        return supervisor.everSecured() ? "Lost connection to server. Attempting to reconnect"
                                        : "Can't reach the server. Attempting to reconnect";
    return link.errorText();
}
