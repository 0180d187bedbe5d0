// Every page with the longest texts the server may send (255-byte messages, names and reasons,
// a long list version) and a long path in the update's line, drawn in a real window: nothing
// reaches the window's edges. Each picture is saved to long-texts/ in the build tree to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app_state.h"
#include "app/main_loop.h"
#include "app/pages/pages.h"
#include "gfx/raylib.h"
#include "gfx/rlgl.h"
#include "tests/support/game_updater_access.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace {

// A server's text of the longest length it can send (str8: 255 bytes), with spaces.
std::string Longest(const std::string& words) {
    std::string text;
    while (text.size() < 255) text += words;
    return text.substr(0, 255);
}

const std::string LongPath =
    "/home/a-player-of-this-computer/Games/A folder with a rather long name/Vantor Online/installed for "
    "every player/game/update/launcher.txt";

struct LongTexts : ::testing::Test {
    static void SetUpTestSuite() {
        SetConfigFlags(FLAG_MSAA_4X_HINT | FLAG_WINDOW_UNDECORATED);
        SetTraceLogLevel(LOG_WARNING);
        InitWindow(760, 560, "long texts");
        BuildDotFont();
        std::filesystem::create_directories("long-texts");
    }
    static void TearDownTestSuite() { CloseWindow(); }

    void SetUp() override {
        ASSERT_FALSE(WindowShouldClose()) << "no window under Xvfb";
        GetWidgetContext() = WidgetContext{};
        app.launcherStage = LauncherUpdateStage::UpdatingGame;
        app.paths.gameFolder = "/nonexistent/";
        GameUpdaterTestAccess(app.updater).showVersion(Longest("2026.12.20-beta.7 "));
        status.title = "Network error";
        status.titleColour = ColorBad;
    }

    // Draws the page as the main loop does and saves the picture; then checks that no dot lies
    // in the 12 pixels inside the border on either side, below the banner (which is drawn from
    // edge to edge on purpose).
    void DrawAndCheck(const std::string& name) {
        for (int frame = 0; frame < 2; ++frame) {  // the second frame sees the first's hot flags
            BeginDrawing();
            ClearBackground(ColorBackground);
            BeginWidgetFrame();
            DrawPageInWindow(app, status);
            DrawFooter(app, status);
            DrawTitleBar(app);
            DrawRectangleLines(0, 0, 760, 560, ColorEdge);
            EndWidgetFrame();
            if (frame == 1) {
                rlDrawRenderBatchActive();
                Image image = LoadImageFromScreen();
                ASSERT_TRUE(ExportImage(image, ("long-texts/" + name + ".png").c_str()));
                int stray = 0;
                for (int y = 145; y < 559; ++y) {
                    for (int x : {1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,
                                  747, 748, 749, 750, 751, 752, 753, 754, 755, 756, 757, 758}) {
                        const Color c = GetImageColor(image, x, y);
                        const Color back = y >= 526 ? ColorFooter : ColorBackground;
                        if (std::abs(c.r - back.r) + std::abs(c.g - back.g) + std::abs(c.b - back.b) > 30) ++stray;
                    }
                }
                UnloadImage(image);
                EXPECT_EQ(stray, 0) << name << ": something is drawn at the window's edges";
            }
            EndDrawing();
        }
    }

    AppState app;
    GameStatus status;
};

TEST_F(LongTexts, HomePageWithAReadOnlyFolderAndTheServersLongestTexts) {
    app.signedIn = true;
    app.account.nickname = Longest("Nickname");
    status.detail = "Couldn't write " + LongPath + " (is the folder read-only?). Trying again in 7 s";
    status.networkProblem = true;
    status.extra = "You can play the version you have";
    status.canPlay = true;
    app.status = {Longest("The server says something long about this request "), ColorBad};
    DrawAndCheck("home-read-only-folder");
}

TEST_F(LongTexts, BanNoticeWithTheLongestReasonNameAndModerator) {
    app.signedIn = true;
    app.banned = true;
    app.banName = Longest("Name");
    app.banReason = Longest("Spamming the lobby with https://example.com/" + std::string(120, 'x') + " ");
    app.bannedBy = Longest("Moderator#0042 ");
    app.banEnds = 1798761600;
    app.status = {Longest("Your saved log-in has ended: log in again "), ColorBad};
    DrawAndCheck("home-banned");
}

TEST_F(LongTexts, LauncherUpdateWithLongPathsInItsLog) {
    app.launcherStage = LauncherUpdateStage::UpdatingLauncher;
    app.launcherLog = {"Connecting to " + std::string(200, 'h') + ":27777",
                       "Newest launcher: " + Longest("2026.12.20 ") + ", 3.1 MB to download (signed list checked)",
                       "Installed: " + LongPath};
    app.launcherError = "Couldn't write " + LongPath + " (is the folder read-only?)";
    DrawAndCheck("launcher-update-stopped");
    app.launcherStage = LauncherUpdateStage::OfferingUpdate;
    DrawAndCheck("launcher-offer");
}

TEST_F(LongTexts, EveryFormPageWithTheLongestServerMessage) {
    app.email.text = std::string(110, 'e') + "@example.com";  // the field's 120 bytes, typed
    for (PageId page : {PageId::LogInPage, PageId::VerifyEmailPage, PageId::AccountCreatedPage,
                        PageId::SignUpDetailsPage, PageId::ForgotPasswordPage, PageId::NewPasswordPage}) {
        app.page = page;
        app.status = {Longest("The server's longest answer runs on and on "), ColorBad};
        DrawAndCheck("page-" + std::to_string(static_cast<int>(page)));
    }
}

}  // namespace
