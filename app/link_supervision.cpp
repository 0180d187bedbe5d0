// Reconnecting the account link after a retryable failure, and the token log-in, on the
// application state (the link's own steps do the work).

#include "app/link_supervision.h"

#include "app/account_actions.h"
#include "app/game_supervision.h"
#include "app/page_change.h"
#include "platform/clock.h"

namespace {

// The frame clock as a Clock, so the link's supervisor times its reconnects on it.
struct AppFrameClock final : Clock {
    const AppState* app;
    explicit AppFrameClock(const AppState& state) : app(&state) {}
    double now() override { return AppNow(*app); }
};

}  // namespace

void SuperviseLink(AppState& app) {
    AppFrameClock clock(app);
    supervisorStep(app.link, clock, app.serverHost, static_cast<uint16_t>(app.serverPort), app.options.serverSetting,
                   app.reconnecting, app.everSecured, app.nextAttemptAt, app.requestInFlight,
                   [&app] { RestartAfterReconnect(app); });
}

void AutoLogInStep(AppState& app) {
    if (!app.autoLogInPending) return;
    const auto status = automaticTokenLogIn(app.link, app.autoLogInPending, app.signedIn, app.requestInFlight,
                                            AccountRequestInputFor(app));
    if (status) ShowLinkStatus(app, *status);
}
