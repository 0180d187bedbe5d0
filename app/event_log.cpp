// The event log's lines, written when what they say differs from what it said last.

#include "app/event_log.h"

#include <cstdio>
#include <string>

#include "platform/log_line.h"

namespace {

// One line as the launcher's other lines on standard error have it: "vantor-launcher: " first.
void EventLog(const std::string& text) {
    std::fprintf(stderr, "vantor-launcher: %s\n", CleanLogText(text).c_str());
    std::fflush(stderr);
}

std::string LinkLine(const AppState& app, LinkState state) {
    const std::string server = app.serverHost + ":" + std::to_string(app.serverPort);
    switch (state) {
    case LinkState::Closed: return "closed";
    case LinkState::Connecting: return "connecting to " + server;
    case LinkState::Secured: return "secured with " + server;
    case LinkState::FailedRetryable:
    case LinkState::FailedPermanent: return app.link.errorText();
    }
    return "";
}

}  // namespace

void LogShownChanges(AppState& app) {
    const LinkState state = app.link.state();
    if (state != app.loggedLinkState || app.link.errorText() != app.loggedLinkError) {
        app.loggedLinkState = state;
        app.loggedLinkError = app.link.errorText();
        EventLog("account link: " + LinkLine(app, state));
    }
    if (app.status.text != app.loggedStatus) {
        app.loggedStatus = app.status.text;
        if (!app.status.text.empty()) EventLog("status: " + app.status.text);
    }
}
