// The main loop: one frame in its order, the reply handling, the footer, the custom title bar,
// window dragging, the fallback border and the shutdown. Page changes are page_change's.
#pragma once

#include "app/app_state.h"
#include "app/game_supervision.h"

// Reacts to one account reply (ok, banned, home-page log-out, awaiting verification, by page).
void HandleAccountReply(AppState& app, const AccountReply& reply);

// Takes every queued reply out of app.link.replies, front first, and handles it.
void HandleAccountReplies(AppState& app);

// Steps 1 to 8 of a frame (updater, link, launcher stage, supervisor, installation, token
// log-in, replies, retry). Returns false when the launcher restarted and the loop must end.
bool RunFrameWork(AppState& app);

// Step 11: the footer band, the "Log out" link, the version and the status title.
void DrawFooter(AppState& app, const GameStatus& status);

// Draws the custom title bar with its minimise and close buttons (window coordinates).
void DrawTitleBar(AppState& app);

// Starts, keeps or ends the window drag for this frame and moves the window while dragging.
void UpdateWindowDrag(AppState& app);

// One whole frame, steps 1 to 18. Returns false when the loop must end after it.
bool RunFrame(AppState& app);

// Runs frames until the close button, a started game, a system close or a restart.
void RunMainLoop(AppState& app);

// After the loop: closes the account link and the window.
void ShutDownLauncher(AppState& app);
