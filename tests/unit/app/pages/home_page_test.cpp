// The home page: which view shows, in which order, the greeting, PLAY, the lower lines and
// the footer's "Log out" link.

#include "tests/unit/app/pages/page_fixture.h"

#include <filesystem>
#include <fstream>

#include "net/secure_channel.h"
#include "tests/support/game_updater_access.h"
#include "tests/support/temp_folder.h"
#include "ui/theme.h"

namespace {

using HomePageTest = PageTest;

// Draws the home page through the shared fixture: a test sets fields of the app state and the
// status by hand, draws a frame, and checks either the texts it drew or what a click changed.
// Place, scale and colour are compared where layout matters, and mere presence where only the
// choice of view does. The home page is not shifted below a title bar, so the expected shift here
// is 0. State carries over from frame to frame inside a test, so later steps build on earlier
// ones. The last test swaps the hand-set status for one computed from a real updater that is
// forced into each state.
TEST_F(HomePageTest, GuestViewOffersLogInAndGuestPlay) {
    const auto drawn = Frame();
    ExpectCentredText(drawn, "Hello, Vantorian", 380, 290, 3, ColorGood, 0);
    ExpectCentredText(drawn, "Log in", 250, 358, 3, ColorText, 0);
    ExpectCentredText(drawn, "Play as guest", 510, 358, 2.6f, ColorText, 0);
    ExpectCentredText(drawn, "No ranked, nothing kept", 510, 400, 1.3f, ColorDim, 0);
    Click(250, 358);
    EXPECT_EQ(app.page, PageId::LogInPage);
}

// Covers three ways to the same view: the flag set by hand, a guest request that an unconnected
// link turns down, and one that a secured link takes. Only the first and third hide the guest
// buttons.
TEST_F(HomePageTest, GuestButtonsMakeWayForLoggingInWhileARequestIsInFlight) {
    app.requestInFlight = true;
    auto drawn = Frame();
    ExpectCentredText(drawn, "Logging in...", 380, 334, 2.2f, ColorDim, 0);
    EXPECT_EQ(FindText(drawn, "Play as guest"), nullptr);

    // The flag has to be cleared before the click, because the guest button is not drawn while a
    // request is in flight.
    app.requestInFlight = false;
    Click(510, 358);  // the link is not connected: the attempt answers in red
    EXPECT_EQ(app.status.text, "Connecting to the server...");
    drawn = Frame();
    ExpectCentredText(drawn, "Connecting to the server...", 380, 486, 1.6f, ColorBad, 0);

    // Over a keyed link the guest request goes out and "Logging in..." waits for its reply.
    ASSERT_TRUE(ensureSodium());
    // Sodium is made ready just before this, and its ASSERT ends the test on failure, so no
    // request is sent over a keyed link without it.
    ServerLinkTestAccess(app.link).secure();
    Click(510, 358);
    EXPECT_TRUE(app.requestInFlight);
    drawn = Frame();
    EXPECT_NE(FindText(drawn, "Logging in..."), nullptr);
    EXPECT_EQ(FindText(drawn, "Play as guest"), nullptr);
}

// The rows run from the strongest view to the weakest. A row usually keeps weaker conditions
// switched on, so it proves an order and not just that a view exists: the third row is busy and
// banned at once, and the download text must win.
TEST_F(HomePageTest, MainViewIsTheFirstThatApplies) {
    struct Case {
        const char* name;
        LauncherUpdateStage stage;
        bool busy, banned, signedIn, autoLogIn;
        const char* expected;  // a text only that view draws
    };
    // The last row has both signedIn and autoLogIn set and still expects the greeting, so a
    // finished log-in beats a pending automatic one. "Logging in..." needs signedIn to be false.
    const Case cases[] = {
        {"offer beats all", LauncherUpdateStage::OfferingUpdate, true, true, true, true, "A new launcher is available"},
        {"launcher progress", LauncherUpdateStage::UpdatingLauncher, true, true, true, true, "Updating the launcher"},
        {"game progress beats ban", LauncherUpdateStage::UpdatingGame, true, true, true, false,
         "Downloading Vantor: 1.0 MB"},
        {"ban beats greeting", LauncherUpdateStage::UpdatingGame, false, true, true, false,
         "You are banned permanently"},
        {"auto log-in", LauncherUpdateStage::UpdatingGame, false, false, false, true, "Logging in..."},
        {"guest", LauncherUpdateStage::UpdatingGame, false, false, false, false, "Hello, Vantorian"},
        {"player", LauncherUpdateStage::UpdatingGame, false, false, true, true, "Hello, Ann"},
    };
    app.account.nickname = "Ann";
    for (const Case& c : cases) {
        app.launcherStage = c.stage;
        status.busy = c.busy;
        // The download text is emptied in the rows that are not busy; otherwise the update's line
        // under the greeting would still carry it.
        status.detail = c.busy ? "Downloading Vantor: 1.0 MB" : "";
        app.banned = c.banned;
        app.signedIn = c.signedIn;
        app.autoLogInPending = c.autoLogIn;
        const auto drawn = Frame();
        EXPECT_TRUE(HasTextContaining(drawn, c.expected)) << c.name;
        // Texts that belong to one view each. Finding one beside the expected text would mean that
        // two views were drawn in the same frame.
        const char* others[] = {"Hello, Vantorian", "Hello, Ann", "Logging in...", "You are banned"};
        for (const char* other : others) {
            // A text is left out of the check when the expected text contains it: "You are banned
            // permanently" contains "You are banned", so that row checks the other three. The
            // launcher and download rows contain none of them and check all four.
            if (std::string(c.expected).find(other) == std::string::npos) {
                EXPECT_FALSE(HasTextContaining(drawn, other)) << c.name << " also drew " << other;
            }
        }
    }
}

// An empty nickname is what makes the greeting fall back to the username; both forms share the
// same place, scale and colour.
TEST_F(HomePageTest, PlayerIsGreetedByNicknameElseUsername) {
    app.signedIn = true;
    app.account.username = "ann_1";
    app.account.nickname = "Annie";
    ExpectCentredText(Frame(), "Hello, Annie", 380, 290, 3, ColorGood, 0);
    app.account.nickname.clear();
    ExpectCentredText(Frame(), "Hello, ann_1", 380, 290, 3, ColorGood, 0);
}

// The label is drawn either way and only its colour tells the two states apart, so the click is
// needed to show that a dim PLAY neither quits the launcher nor reports anything.
TEST_F(HomePageTest, PlayIsEnabledExactlyWhenTheGameCanBePlayed) {
    app.signedIn = true;
    status.canPlay = false;
    ExpectCentredText(Frame(), "PLAY", 380, 360, 3.4f, ColorDim, 0);
    Click(380, 360);
    EXPECT_FALSE(app.quitRequested);
    EXPECT_TRUE(app.status.text.empty());

    status.canPlay = true;
    ExpectCentredText(Frame(), "PLAY", 380, 360, 3.4f, ColorText, 0);
}

// canPlay is set by hand although the folder holds no game, which lets the click get past the
// enabled check and reach the start that fails. The launcher must then stay open, on the same
// page, with the reason in red.
TEST_F(HomePageTest, PlayWithoutAGameSaysItDidNotStartAndStays) {
    app.paths.gameFolder = testing::TempDir() + "no-such-game-folder/";
    app.paths.userFolder = testing::TempDir() + "pages-user/";
    app.signedIn = true;
    status.canPlay = true;
    Click(380, 360);
    EXPECT_FALSE(app.quitRequested);
    EXPECT_EQ(app.status.text, "vantor.exe didn't start");
    EXPECT_TRUE(SameColour(app.status.colour, ColorBad));
    EXPECT_EQ(app.page, PageId::HomePage);
}

// Four independent lines are stacked under PLAY, at heights 424, 440, 462 and 486. Filling them
// together shows that none pushes out or covers another.
TEST_F(HomePageTest, LowerLinesShowUnlessTheUpdateIsBusy) {
    app.signedIn = true;
    status.detail = "The server has no newer game. Trying again in 7 s";
    status.networkProblem = true;
    status.extra = "You can play the version you have";
    ServerLinkTestAccess(app.link).fail("Lost connection to server", true);
    app.status = {"Welcome back", ColorGood};
    auto drawn = Frame();
    ExpectCentredText(drawn, status.detail, 380, 424, 1.5f, ColorBad, 0);
    ExpectCentredText(drawn, status.extra, 380, 440, 1.4f, ColorDim, 0);
    ExpectCentredText(drawn, "Lost connection to server", 380, 462, 1.5f, ColorBad, 0);
    ExpectCentredText(drawn, "Welcome back", 380, 486, 1.6f, ColorGood, 0);

    // Only the colour of the update's line depends on this flag: red for a network problem, dim
    // otherwise. Its text and place stay the same.
    status.networkProblem = false;
    ExpectCentredText(Frame(), status.detail, 380, 424, 1.5f, ColorDim, 0);

    // While busy, the update's text moves from height 424 to 326 and grows from scale 1.5 to 1.7,
    // and the other three lines disappear.
    status.busy = true;
    drawn = Frame();
    EXPECT_EQ(FindText(drawn, "You can play the version you have"), nullptr);
    EXPECT_EQ(FindText(drawn, "Lost connection to server"), nullptr);
    EXPECT_EQ(FindText(drawn, "Welcome back"), nullptr);
    // The detail line belongs to the progress view while busy.
    ExpectCentredText(drawn, status.detail, 380, 326, 1.7f, ColorDim, 0);

    // The status text was never set again, so its return shows that being busy hides the line
    // without clearing it.
    status.busy = false;
    ExpectCentredText(Frame(), "Welcome back", 380, 486, 1.6f, ColorGood, 0);
}

TEST_F(HomePageTest, TheServerOutOfReachIsSaidOnce) {
    struct Case {
        const char* name;
        std::string detail;  // the update's line (a failure: networkProblem)
        bool reconnecting;
        std::string status;    // the last request's answer
        const char* expected;  // the one connection line drawn
    };
    const Case cases[] = {
        {"the update's countdown first", "Can't reach the server. Trying again in 6 s", true,
         "Connecting to the server...", "Can't reach the server. Trying again in 6 s"},
        {"then the link's notice", "", true, "Can't reach the server",
         "Can't reach the server. Attempting to reconnect"},
        {"a request's answer when nothing else says it", "", false, "Connecting to the server...",
         "Connecting to the server..."},
    };
    const char* lines[] = {"Can't reach the server. Trying again in 6 s",
                           "Can't reach the server. Attempting to reconnect", "Connecting to the server...",
                           "Can't reach the server"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status.detail = c.detail;
        status.networkProblem = !c.detail.empty();
        status.failure = c.detail.empty() ? UpdateFailure::None : UpdateFailure::CantReachServer;
        app.linkSupervisor = LinkSupervisor{};
        if (c.reconnecting) {
            ServerLinkTestAccess link(app.link);
            link.fail("Can't reach the server", true);
            app.linkSupervisor.step(app.link, 0, app.requestInFlight);
            link.beginAttempt();  // an attempt under way: the link itself has nothing to say
        }
        app.status = {c.status, ColorBad};
        const auto drawn = Frame();
        for (const char* line : lines)
            EXPECT_EQ(FindText(drawn, line) != nullptr, std::string(line) == c.expected) << line;
    }
    // Other news in the status line still shows beside a connection line.
    app.status = {"Welcome back", ColorGood};
    EXPECT_NE(FindText(Frame(), "Welcome back"), nullptr);
}

// The text is set once and left alone, so only the view decides whether it shows: guest, then
// banned, then a signed-in player.
TEST_F(HomePageTest, PlayTheVersionYouHaveShowsOnlyBesidePlay) {
    status.extra = "You can play the version you have";
    EXPECT_EQ(FindText(Frame(), status.extra), nullptr);  // the guest view has no PLAY
    app.signedIn = true;
    app.banned = true;
    EXPECT_EQ(FindText(Frame(), status.extra), nullptr);  // nor does a banned player have one
    app.banned = false;
    EXPECT_NE(FindText(Frame(), status.extra), nullptr);
}

TEST_F(HomePageTest, TheSampleBanIsWhatAScreenshotShowsWhileTheUpdateIsBusy) {
    app.banned = true;
    app.signedIn = true;
    status.busy = true;
    status.detail = "Connecting to the server...";
    // This frame is the baseline: the same ban and the same busy update, without the two options
    // set below, still draw the progress view.
    EXPECT_FALSE(HasTextContaining(Frame(), "You are banned"));  // a real ban waits for the update
    app.options.pageName = "banned";
    app.options.screenshotFile = "banned.png";
    const auto drawn = Frame();
    EXPECT_TRUE(HasTextContaining(drawn, "You are banned"));
    // The progress text must be gone too, which shows that the ban view replaced the progress view
    // and was not drawn over it.
    EXPECT_EQ(FindText(drawn, "Connecting to the server..."), nullptr);
}

TEST_F(HomePageTest, TheLongestTextsStayInsideTheWindow) {
    // A long path in the update's line, a 255-byte message and the longest names the server
    // may send: every text is drawn whole inside the window, the countdown included.
    app.signedIn = true;
    app.account.nickname = std::string(255, 'N');
    status.detail =
        "Couldn't write /home/a-player-with-a-long-name/games/Vantor/some/deeper/folders/update/launcher.txt "
        "(is the folder read-only?). Trying again in 7 s";
    status.networkProblem = true;
    status.extra = "You can play the version you have";
    std::string message;
    while (message.size() < 250) message += "Lorem ipsum ";
    // The loop stops at 21 copies of 12 characters, which is 252 bytes, so the cut at 255 acts
    // only as an upper bound.
    app.status = {message.substr(0, 255), ColorBad};
    ServerLinkTestAccess(app.link).fail(
        std::string("This launcher is too old: get the new one from https://") + std::string(200, 'w'), false);
    // The version is text from outside as well, so it gets the same extreme length as the
    // nickname.
    GameUpdaterTestAccess(app.updater).showVersion(std::string(255, '9'));
    const auto drawn = Frame();
    int texts = 0;
    for (const DrawCommand& c : drawn) {
        // Shapes and empty texts are skipped, so the count below covers only texts a player could
        // read.
        if (c.kind != DrawKind::Text || c.text.empty()) continue;
        ++texts;
        EXPECT_GE(c.rect.x, 0) << c.text;
        EXPECT_LE(c.rect.x + c.rect.width, WindowWidth) << c.text;
        EXPECT_LE(c.rect.y + c.rect.height, WindowHeight) << c.text;
    }
    // Without a minimum count, the loop above would pass on a frame that drew no text at all.
    EXPECT_GE(texts, 8);
    // Only the beginning and the end of the long path are asked for, so the page is free to
    // shorten its middle. The countdown and the hint about the folder must survive that.
    EXPECT_TRUE(HasTextContaining(drawn, "Trying again in 7 s"));
    EXPECT_TRUE(HasTextContaining(drawn, "Couldn't write /home/"));
    EXPECT_TRUE(HasTextContaining(drawn, "/launcher.txt (is the folder read-only?)"));
    // The message wraps onto a second line, which stays above the footer.
    EXPECT_TRUE(HasTextContaining(drawn, "Lorem ipsum"));
    int messageLines = 0;
    for (const DrawCommand& c : drawn) {
        if (c.kind == DrawKind::Text && c.text.find("Lorem") != std::string::npos) {
            ++messageLines;
            EXPECT_LE(c.rect.y + c.rect.height, 526) << c.text;
        }
    }
    // Exactly two lines: one would mean that the message was not wrapped, and a third would need
    // room the layout does not give it.
    EXPECT_EQ(messageLines, 2);
}

// Press and release fall within one frame here, so the button is never seen as held down. The page
// must still count it as a click.
TEST_F(HomePageTest, AQuickClickOnLogInOpensTheLogInPage) {
    QuickClick(250, 358);
    EXPECT_EQ(app.page, PageId::LogInPage);
}

// The link fails with the same words both times, yet the notice differs: before the link was ever
// secured it says the server can't be reached, and afterwards that the connection was lost.
TEST_F(HomePageTest, ConnectionNoticeWhileReconnecting) {
    ServerLinkTestAccess link(app.link);
    link.fail("Lost connection to server", true);
    app.linkSupervisor.step(app.link, 0, app.requestInFlight);  // reconnecting, never secured
    ExpectCentredText(Frame(), "Can't reach the server. Attempting to reconnect", 380, 462, 1.5f, ColorBad, 0);
    link.beginAttempt();
    link.secure();
    // The supervisor is stepped while the link is secured, between the two failures. Without this
    // step it would not have seen a working connection, and the second notice could not change.
    app.linkSupervisor.step(app.link, 1, app.requestInFlight);  // secured once
    link.fail("Lost connection to server", true);
    app.linkSupervisor.step(app.link, 2, app.requestInFlight);  // reconnecting again
    link.beginAttempt();                                        // an attempt under way still shows the notice
    ExpectCentredText(Frame(), "Lost connection to server. Attempting to reconnect", 380, 462, 1.5f, ColorBad, 0);
}

TEST_F(HomePageTest, LogOutIsOfferedOnlyToAnIdleSignedInPlayer) {
    struct Case {
        const char* name;
        bool signedIn, autoLogIn, busy, inFlight;
        PageId page;
        bool offered;
    };
    // Each row after the first differs from the idle player in a single condition, so a failing
    // row names the condition that is being ignored.
    const Case cases[] = {
        {"idle player", true, false, false, false, PageId::HomePage, true},
        {"guest view", false, false, false, false, PageId::HomePage, false},
        {"automatic log-in", true, true, false, false, PageId::HomePage, false},
        {"update busy", true, false, true, false, PageId::HomePage, false},
        {"request in flight", true, false, false, true, PageId::HomePage, false},
        {"another page", true, false, false, false, PageId::LogInPage, false},
    };
    for (const Case& c : cases) {
        app.signedIn = c.signedIn;
        app.autoLogInPending = c.autoLogIn;
        status.busy = c.busy;
        app.requestInFlight = c.inFlight;
        app.page = c.page;
        // The frame is kept in a variable because the pointer found next points into it.
        const auto drawn = Frame();
        const DrawCommand* link = FindText(drawn, "Log out");
        EXPECT_EQ(link != nullptr, c.offered) << c.name;
        if (link != nullptr) ExpectCentredText(drawn, "Log out", 60, 543, 1.6f, ColorDim, 0);
    }
}

// A banned player can still log out, and doing so has to lift the ban from the view. The user
// folder is redirected first, so that files touched by logging out stay in the temporary folder.
TEST_F(HomePageTest, LogOutForgetsTheLoginAndEndsABan) {
    app.paths.userFolder = testing::TempDir() + "pages-logout/";
    app.signedIn = true;
    app.banned = true;
    app.dontRemember = true;  // nothing is written for a login that was never remembered
    app.account = {"127.0.0.1:1", "ann", "Ann", "Ann#0001", "token"};
    app.status = {"Banned", ColorBad};
    Click(60, 543);
    EXPECT_FALSE(app.signedIn);
    EXPECT_FALSE(app.banned);
    EXPECT_TRUE(app.account.token.empty());
    EXPECT_TRUE(app.account.username.empty());
    EXPECT_TRUE(app.status.text.empty());
    // Clearing the fields is not enough by itself; the next frame must also have gone back to the
    // guest view.
    EXPECT_TRUE(HasTextContaining(Frame(), "Hello, Vantorian"));
}

}  // namespace

namespace {

// The home page fed by the shell's status of a real GameUpdater, set to each state directly.
class HomeWithUpdaterTest : public PageTest {
protected:
    TempFolder gameFolder{"pages-home-game"};
    void SetUp() override {
        PageTest::SetUp();
        app.paths.gameFolder = gameFolder.folder();
        std::ofstream(app.paths.gameFolder + "vantor.exe") << "game";
        app.signedIn = true;
        app.account.nickname = "Ann";
    }
    std::vector<DrawCommand> FrameIn(UpdateState state) {
        GameUpdaterTestAccess(app.updater).enter(state);
        status = ComputeGameStatus(app);
        return Frame();
    }
};

TEST_F(HomeWithUpdaterTest, PlayFollowsTheUpdate) {
    GameUpdaterTestAccess(app.updater).showDownload(1048576, 4 * 1048576);
    auto drawn = FrameIn(UpdateState::Downloading);
    EXPECT_EQ(FindText(drawn, "PLAY"), nullptr);
    EXPECT_EQ(FindText(drawn, "Log out"), nullptr);
    ExpectCentredText(drawn, "Updating: 1.0 MB / 4.0 MB", 380, 326, 1.7f, ColorDim, 0);

    drawn = FrameIn(UpdateState::UpToDate);
    ExpectCentredText(drawn, "Hello, Ann", 380, 290, 3, ColorGood, 0);
    ExpectCentredText(drawn, "PLAY", 380, 360, 3.4f, ColorText, 0);
    EXPECT_NE(FindText(drawn, "Log out"), nullptr);

    GameUpdaterTestAccess(app.updater).showFailure(UpdateFailure::CantReachServer);
    app.retryAt = GetTime() + 10;
    drawn = FrameIn(UpdateState::Failed);
    ExpectCentredText(drawn, "PLAY", 380, 360, 3.4f, ColorText, 0);
    ExpectCentredText(drawn, "You can play the version you have", 380, 440, 1.4f, ColorDim, 0);
    EXPECT_TRUE(HasTextContaining(drawn, "Can't reach the server. Trying again in "));

    std::filesystem::remove(app.paths.gameFolder + "vantor.exe");
    drawn = FrameIn(UpdateState::UpToDate);
    ExpectCentredText(drawn, "PLAY", 380, 360, 3.4f, ColorDim, 0);
}

}  // namespace
