// The tests' way into a ServerLink's state without a server: a failure, an accepted hello or a
// new attempt, each entered through the link's own transitions.
#pragma once

#include <string>

#include "net/server_link.h"

class ServerLinkTestAccess {
public:
    explicit ServerLinkTestAccess(ServerLink& link) : link(link) {}

    // The link failed with text: retryable as "Lost connection to server" and "Can't reach the
    // server" are, or permanent.
    void fail(const std::string& text, bool retryable) {
        link.enter(retryable ? LinkState::FailedRetryable : LinkState::FailedPermanent, text);
    }
    // The server's hello was accepted and the keys installed (nothing is really keyed).
    void secure() { link.enter(LinkState::Secured); }
    // A new attempt is under way: the error is gone, nothing is secured yet.
    void beginAttempt() { link.enter(LinkState::Connecting); }

private:
    ServerLink& link;
};
