// Reconnecting the account link after a retryable failure, and the token log-in, on the
// application state (the link's own steps do the work).

#include "app/link_supervision.h"

#include "app/account_actions.h"
#include "app/game_supervision.h"
#include "app/page_change.h"
void SuperviseLink(AppState& app) {
    if (app.linkSupervisor.step(app.link, AppNow(app), app.requestInFlight) == SupervisorEvent::CameBack)
        RestartAfterReconnect(app);
}

void AutoLogInStep(AppState& app) {
    if (!app.autoLogInPending) return;
    const auto status = automaticTokenLogIn(app.link, app.autoLogInPending, app.signedIn, app.requestInFlight,
                                            AccountRequestInputFor(app));
    if (status) ShowLinkStatus(app, *status);
}
