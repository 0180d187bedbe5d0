// The home page (banner, the main view and the lower lines) and the footer's log-out link.

#include <string>

#include "app/game_supervision.h"
#include "app/launcher_update.h"
#include "app/pages/page_helpers.h"
#include "app/pages/pages.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace {

void DrawGuestView(AppState& app) {
    PageText("Hello, Vantorian", 380, 290, 3, ColorGood);
    if (Button(Rectangle{130, 330, 240, 56}, "Log in", true, 3, ColorText)) EnterPage(app, PageId::LogInPage);
    if (Button(Rectangle{390, 330, 240, 56}, "Play as guest", !app.requestInFlight, 2.6f, ColorText)) {
        SendAccountRequest(app, AccountRequestKind::PlayAsGuest);
    }
    PageText("No ranked, nothing kept", 510, 400, 1.3f, ColorDim);
}

void DrawPlayerView(AppState& app, const GameStatus& status) {
    const std::string& name = app.account.nickname.empty() ? app.account.username : app.account.nickname;
    PageText("Hello, " + name, 380, 290, 3, ColorGood);
    if (Button(Rectangle{260, 330, 240, 60}, "PLAY", status.canPlay, 3.4f, ColorText)) {
        // A failed start has already put its sentence in the status line; the launcher stays.
        if (StartGame(app)) app.quitRequested = true;
    }
}

// The detail, extra, connection and status lines under every home view while nothing is busy.
void DrawLowerArea(const AppState& app, const GameStatus& status) {
    PageText(status.detail, 380, 424, 1.5f, status.networkProblem ? ColorBad : ColorDim);
    PageText(status.extra, 380, 440, 1.4f, ColorDim);
    std::string notice;
    if (app.reconnecting) {
        notice = app.everSecured ? "Lost connection to server. Attempting to reconnect"
                                 : "Can't reach the server. Attempting to reconnect";
    } else {
        notice = app.link.errorText;
    }
    PageText(notice, 380, 462, 1.5f, ColorBad);
    DrawStatusLineAt(app, 486);
}

}  // namespace

void DrawHomePage(AppState& app, const GameStatus& status) {
    DrawBanner(30, 112);
    if (app.launcherStage == LauncherUpdateStage::OfferingUpdate) {
        DrawLauncherOffer(app);
    } else if (app.launcherStage == LauncherUpdateStage::UpdatingLauncher) {
        DrawLauncherProgress(app);
    } else if (status.busy) {
        DrawProgressView(status);
    } else if (app.banned) {
        DrawBanNotice(app);
    } else if (!app.signedIn && (app.autoLogInPending || app.requestInFlight)) {
        PageText("Logging in...", 380, 334, 2.2f, ColorDim);
    } else if (!app.signedIn) {
        DrawGuestView(app);
    } else {
        DrawPlayerView(app, status);
    }
    if (!status.busy) DrawLowerArea(app, status);
}

void DrawLogOutLink(AppState& app, const GameStatus& status) {
    if (app.page != PageId::HomePage || !app.signedIn) return;
    if (app.autoLogInPending || status.busy || app.requestInFlight) return;
    if (LinkButton(60, 543, "Log out")) LogOut(app);
}
