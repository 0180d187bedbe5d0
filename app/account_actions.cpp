// The pages' and the frame's calls into the link and the local files, on the application state:
// account requests filled from the page values, log-out, PLAY and the restart.

#include "app/account_actions.h"

#include <sodium.h>

#include "app/page_change.h"
#include "local/process_start.h"

// Connects the page values and the remembered account to the link and the local files, all through
// the one AppState. A request copies the fields, and the link's answer goes to the status line.
// Log-out ends on the home page. The game start and the restart both hand down a callback that
// closes the link, but only the game start asks for the quit itself; the restart reports success
// through its return value alone.
void WipeText(std::string& text) {
    // Growing only up to the capacity never reallocates, so the zeros land in the same buffer that
    // held the secret.
    text.resize(text.capacity());
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

AccountRequestInput AccountRequestInputFor(const AppState& app) {
    AccountRequestInput input;
    input.username = app.username.text;
    input.password = app.password.text;
    input.email = app.email.text;
    input.nickname = app.nickname.text;
    input.code = app.code.text;
    input.newPassword = app.newPassword.text;
    input.acceptedTermsVersion = app.acceptedTermsVersion;
    input.acceptedPrivacyVersion = app.acceptedPrivacyVersion;
    input.rememberedUsername = app.account.username;
    input.rememberedToken = app.account.token;
    return input;
}

void SendAccountRequest(AppState& app, AccountRequestKind kind) {
    ShowLinkStatus(app, app.link.sendAccountRequest(kind, AccountRequestInputFor(app), app.requestInFlight));
}

void LogOut(AppState& app) {
    // Must come before the token is emptied: clearing a std::string leaves its old characters in
    // memory.
    WipeText(app.account.token);
    LogOut(app.account, app.dontRemember, app.paths);
    app.banned = false;
    app.signedIn = false;
    EnterPage(app, PageId::HomePage);
}

bool StartGame(AppState& app) {
    const bool started =
        StartGame(app.paths, app.account, app.keepLoggedIn, app.dontRemember, [&app] { app.link.close(); });
    if (started) {
        app.quitRequested = true;
    } else {
        SetStatus(app, GameDidNotStartText, ColorBad);
    }
    return started;
}

bool RestartLauncher(AppState& app) {
    return RestartLauncher(app.paths.launcherExePath, app.options.passThroughArguments, [&app] { app.link.close(); });
}
