// What the pages and the frame ask of the other subsystems on the application state: account
// requests with the page values, log-out and starting the game.
#pragma once

#include <string>

#include "app/app_state.h"

// Overwrites every byte the string's buffer holds with zeros (the bytes past its end too: a
// backspaced password leaves its last bytes there), then empties it.
void WipeText(std::string& text);

// The request values: the page fields, the accepted document versions, the remembered account.
AccountRequestInput AccountRequestInputFor(const AppState& app);

// Sends an account request of this kind with the current page values and the remembered
// account; writes the status line ("One moment..." or the link's problem in red) and
// requestInFlight.
void SendAccountRequest(AppState& app, AccountRequestKind kind);

// Forgets the login: the account's five values are emptied and written unless dontRemember,
// the session file is deleted, dontRemember/banned/signedIn cleared, HomePage entered afresh.
void LogOut(AppState& app);

// PLAY: writes the session file when the login is not remembered, closes the link and starts
// the game with "--launched". True when started (the launcher then quits at the end of the
// frame: quitRequested is set); false puts "vantor.exe didn't start" in red in the status.
bool StartGame(AppState& app);

// The restart after a replacement: closes the link and starts launcherExePath with the
// pass-through arguments and "--launcher-updated". True when the new launcher was started.
bool RestartLauncher(AppState& app);
