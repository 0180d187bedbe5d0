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

// The link's ways of saying that the server cannot be reached right now.
bool SaysServerUnreachable(const std::string& text) {
    for (const char* opening : {CantReachServerText, LostConnectionText, ConnectingText}) {
        if (text.rfind(opening, 0) == 0) return true;
    }
    return false;
}

// The detail, extra, connection and status lines under every home view while nothing is busy.
// The server being out of reach is said once: the update's detail line (with its countdown)
// comes first, then the link's notice, then a request's own "can't send" answer.
void DrawLowerArea(const AppState& app, const GameStatus& status, bool showExtra) {
    PageText(FittedDetail(status, RoomAround(380), 1.5f), 380, 424, 1.5f, status.networkProblem ? ColorBad : ColorDim);
    // "You can play the version you have" only means something beside PLAY.
    if (showExtra) PageText(status.extra, 380, 440, 1.4f, ColorDim);
    const bool detailSaysIt = status.networkProblem && saysServerUnreachable(status.failure);
    std::string notice = connectionNotice(app.link, app.linkSupervisor);
    if (detailSaysIt && SaysServerUnreachable(notice)) notice.clear();
    PageText(notice, 380, 462, 1.5f, ColorBad);
    const bool saidAlready = detailSaysIt || SaysServerUnreachable(notice);
    if (saidAlready && SaysServerUnreachable(app.status.text)) return;
    DrawStatusLineAt(app, 486, 2);
}

}  // namespace

void DrawHomePage(AppState& app, const GameStatus& status) {
    DrawBanner(30, 112);
    // A picture of the sample ban notice shows the notice, whatever the update is doing.
    const bool sampleBan = app.banned && !app.options.screenshotFile.empty() && app.options.pageName == "banned";
    bool playerView = false;
    if (sampleBan) {
        DrawBanNotice(app);
    } else if (app.launcherStage == LauncherUpdateStage::OfferingUpdate) {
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
        playerView = true;
    }
    if (!status.busy) DrawLowerArea(app, status, playerView);
}

void DrawLogOutLink(AppState& app, const GameStatus& status) {
    if (app.page != PageId::HomePage || !app.signedIn) return;
    if (app.autoLogInPending || status.busy || app.requestInFlight) return;
    if (LinkButton(60, 543, "Log out")) LogOut(app);
}
