// The main loop: one frame in its fixed order, the reactions to account replies, the footer,
// the custom title bar, window dragging, the fallback border and the shutdown.

#include "app/main_loop.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/account_actions.h"
#include "app/event_log.h"
#include "app/game_supervision.h"
#include "app/launcher_update.h"
#include "app/link_supervision.h"
#include "app/page_change.h"
#include "app/pages/pages.h"
#include "app/screenshot.h"
#include "gfx/frame_pacing.h"
#include "local/account_file.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "ui/text_helpers.h"

namespace {

constexpr float FooterVersionRoom = 360;

bool BeginsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Replies that report a success without signing in: the account exists, a code was mailed, the
// password was changed. They are shown in green wherever they arrive.
bool IsSuccessMessage(const std::string& message) {
    return BeginsWith(message, "Account created") || BeginsWith(message, "We mailed") ||
           BeginsWith(message, "Password changed");
}

// A successful log-in of any kind: remember the account, drop the password, go home.
void SignIn(AppState& app, const AccountReply& reply) {
    if (!reply.token.empty()) {
        WipeText(app.account.token);
        app.account.token = reply.token;
    }
    app.account.server = app.options.serverSetting;
    app.account.username = reply.username;
    app.account.nickname = reply.nickname;
    app.account.handle = reply.handle;
    app.signedIn = true;
    app.dontRemember = reply.dontRemember;
    app.banned = false;
    WipeText(app.password.text);
    app.code.text.clear();
    if (app.keepLoggedIn && !app.dontRemember) WriteAccountFile(app.paths.userFolder + "account.ini", app.account);
    EnterPage(app, PageId::HomePage);
}

}  // namespace

void HandleAccountReply(AppState& app, const AccountReply& reply) {
    app.requestInFlight = false;
    if (reply.ok) {
        SignIn(app, reply);
        return;
    }
    if (reply.banned) {
        app.signedIn = true;
        app.banned = true;
        app.banName = reply.username;
        app.banReason = reply.banReason;
        app.bannedBy = reply.bannedBy;
        app.banEnds = reply.banEnds;
        app.account.nickname = reply.username;
        EnterPage(app, PageId::HomePage);
        return;
    }
    if (app.page == PageId::HomePage) {
        // A refused token log-in or guest session: forget the remembered login.
        LogOut(app);
        return;
    }
    if (reply.awaitingVerification) {
        const bool created = app.page == PageId::AccountCreatedPage;
        if (!created) EnterPage(app, PageId::VerifyEmailPage);
        SetStatus(app, reply.message, IsSuccessMessage(reply.message) ? ColorGood : ColorBad);
        return;
    }
    switch (app.page) {
    case PageId::PrivacyPage:
    case PageId::AccountCreatedPage:
        EnterPage(app, PageId::SignUpDetailsPage);
        SetStatus(app, reply.message, ColorBad);
        break;
    case PageId::ForgotPasswordPage:
        EnterPage(app, PageId::NewPasswordPage);
        SetStatus(app, reply.message, ColorGood);
        break;
    case PageId::NewPasswordPage:
        if (BeginsWith(reply.message, "Password changed")) {
            // The new password has done its work; it is not kept in memory any longer.
            WipeText(app.newPassword.text);
            WipeText(app.newPasswordAgain.text);
            EnterPage(app, PageId::LogInPage);
            SetStatus(app, reply.message, ColorGood);
        } else {
            SetStatus(app, reply.message, ColorBad);
        }
        break;
    default: SetStatus(app, reply.message, ColorBad); break;
    }
}

void HandleAccountReplies(AppState& app) {
    while (!app.link.replies.empty()) {
        AccountReply reply = std::move(app.link.replies.front());
        app.link.replies.pop_front();
        HandleAccountReply(app, reply);
    }
}

bool RunFrameWork(AppState& app) {
    const double stepStart = MonotonicSeconds();
    app.updater.step();
    app.updaterStepSeconds = MonotonicSeconds() - stepStart;
    app.link.poll();
    if (LauncherStageStep(app)) return false;
    SuperviseLink(app);
    SuperviseInstall(app);
    ReturnMemoryAfterRuns(app);
    AutoLogInStep(app);
    HandleAccountReplies(app);
    SuperviseRetry(app);
    return true;
}

void DrawTitleBar(AppState& app) {
    DrawRectangle(0, 0, WindowWidth, TitleBarHeight, ColorTitleBar);
    DrawRectangle(0, TitleBarHeight - 1, WindowWidth, 1, ColorEdge);
    if (TitleBarButton(Rectangle{694, 5, 28, 20}, 0)) MinimizeWindow();
    if (TitleBarButton(Rectangle{726, 5, 28, 20}, 1)) app.quitRequested = true;
}

void UpdateWindowDrag(AppState& app) {
    // The whole window is a handle, but a press that lands on a widget (or just left one, since
    // hot flags are a frame late for a fast mouse) belongs to that widget.
    if (IsMouseButtonPressed(MOUSE_BUTTON_LEFT) && !app.hotLastFrame && !GetWidgetContext().WidgetHotThisFrame) {
        app.dragging = true;
        app.dragAnchor = GetMousePosition();
    }
    if (!IsMouseButtonDown(MOUSE_BUTTON_LEFT)) app.dragging = false;
    if (!app.dragging) return;
    const Vector2 mouse = GetMousePosition();
    if (mouse.x == app.dragAnchor.x && mouse.y == app.dragAnchor.y) return;
    // The mouse moves in page units, the window in the desktop's pixels.
    const Vector2 window = GetWindowPosition();
    const Vector2 scale = GetWindowScaleDPI();
    SetWindowPosition(static_cast<int>(std::lround(window.x + (mouse.x - app.dragAnchor.x) * scale.x)),
                      static_cast<int>(std::lround(window.y + (mouse.y - app.dragAnchor.y) * scale.y)));
}

void DrawFooter(AppState& app, const GameStatus& status) {
    DrawRectangle(0, 526, WindowWidth, 34, ColorFooter);
    DrawLogOutLink(app, status);
    std::string version;
    if (IsDeveloperBuild(app)) {
        version = LauncherVersion;
    } else if (app.updater.list().version.empty()) {
        version = "-";
    } else {
        // A version shorter than 2 characters is shown whole.
        const std::string& newest = app.updater.list().version;
        version = newest.size() < 2 ? newest : ShortListVersion(newest);
    }
    // The version is the server's text: a long one is shortened so that it and the title stay
    // clear of the "Log out" link.
    const std::string text = FitDotLine("Version: " + version, FooterVersionRoom, 1.4f);
    const float versionX = 742 - MeasureDotText(text.c_str(), 1.4f);
    DrawDotText(text.c_str(), Vector2{versionX, 543 - DotLineHeight(1.4f) / 2 + 1}, 1.4f, ColorDim);
    if (status.title.empty()) return;
    const float titleX = versionX - 22 - MeasureDotText(status.title.c_str(), 1.6f);
    DrawDotText(status.title.c_str(), Vector2{titleX, 543 - DotLineHeight(1.6f) / 2 + 1}, 1.6f, status.titleColour);
}

bool RunFrame(AppState& app) {
    if (!RunFrameWork(app)) return false;
    // Another launcher started on this game folder and ended: this window comes to the front.
    if (app.instanceLock.frontRequested()) {
        RestoreWindow();
        SetWindowFocused();
    }
    const GameStatus status = ComputeGameStatus(app);

    BeginDrawing();
    ClearBackground(ColorBackground);
    BeginWidgetFrame();
    DrawPageInWindow(app, status);
    DrawFooter(app, status);
    DrawTitleBar(app);
    UpdateWindowDrag(app);
    if (!app.nativeFrame) DrawRectangleLines(0, 0, WindowWidth, WindowHeight, ColorEdge);
    EndWidgetFrame();
    if (ScreenshotStep(app)) return false;
    app.hotLastFrame = GetWidgetContext().WidgetHotThisFrame;
    EndDrawing();
    return !app.quitRequested && !WindowShouldClose();
}

namespace {

// With VANTOR_FRAME_LOG naming a file, each frame adds a line to it: the monotonic time in
// seconds, the frame's work in milliseconds (GetLastFrameWorkTime), the updater's state, its
// bytes received, the download's total and the updater's step in that frame (milliseconds). For benchmarks; nothing is written without it.
class FrameLog {
public:
    FrameLog() {
        const std::string path = EnvironmentValue("VANTOR_FRAME_LOG");
        if (!path.empty()) out.open(NativePath(path), std::ios::binary | std::ios::trunc);
    }
    void add(const AppState& app) {
        if (!out.is_open()) return;
        char line[160];
        std::snprintf(line, sizeof line, "%.6f %.3f %d %llu %llu %.3f\n", MonotonicSeconds(),
                      GetLastFrameWorkTime() * 1000, static_cast<int>(app.updater.state()),
                      static_cast<unsigned long long>(app.updater.bytesReceived()),
                      static_cast<unsigned long long>(app.updater.downloadTotal()), app.updaterStepSeconds * 1000);
        out << line << std::flush;  // Whole lines, for a reader while the launcher runs
    }

private:
    std::ofstream out;
};

}  // namespace

void RunMainLoop(AppState& app) {
    if (WindowShouldClose()) return;
    FrameLog frames;
    while (RunFrame(app)) {
        LogShownChanges(app);
        frames.add(app);
    }
}

void ShutDownLauncher(AppState& app) {
    app.link.close();
    CloseWindow();
    // Nothing secret stays in the process's memory longer than needed.
    WipeText(app.password.text);
    WipeText(app.newPassword.text);
    WipeText(app.newPasswordAgain.text);
    WipeText(app.account.token);
}
