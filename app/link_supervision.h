// The main loop's supervision of the account link: the reconnect timer after a retryable
// failure, and the automatic token log-in once the link is secured.
#pragma once

#include "app/app_state.h"

// Step 4 of the frame: a secured link settles reconnecting (and may restart a finished game
// run, RestartAfterReconnect); a retryable failure arms a 5-second timer and reconnects.
void SuperviseLink(AppState& app);

// Step 6 of the frame: sends the remembered token once the link is secured, or gives up and
// shows the remembered account as signed in when the link failed first.
void AutoLogInStep(AppState& app);
