// The launcher's event log on standard error, among its other lines there: a line for each
// change a player or support would look back on, the account link's state and each new text of
// the status line. Nothing is written while nothing changes, and no password or token is ever
// among the texts.
#pragma once

#include "app/app_state.h"

// After a frame is drawn: a line for each change that frame showed, "vantor-launcher: " and
//   "account link: connecting to HOST:PORT", "account link: secured with HOST:PORT",
//   "account link: " and the link's error text (it failed), "account link: closed",
//   "status: " and the status line's new text.
void LogShownChanges(AppState& app);
