// The home page: which view shows, in which order, the greeting, PLAY, the lower lines and
// the footer's "Log out" link.

#include "tests/unit/app/pages/page_fixture.h"

#include <filesystem>
#include <fstream>

#include "net/secure_channel.h"
#include "tests/support/game_updater_access.h"
#include "ui/theme.h"

namespace {

using HomePageTest = PageTest;

TEST_F(HomePageTest, GuestViewOffersLogInAndGuestPlay) {
    const auto drawn = Frame();
    ExpectCentredText(drawn, "Hello, Vantorian", 380, 290, 3, ColorGood, 0);
    ExpectCentredText(drawn, "Log in", 250, 358, 3, ColorText, 0);
    ExpectCentredText(drawn, "Play as guest", 510, 358, 2.6f, ColorText, 0);
    ExpectCentredText(drawn, "No ranked, nothing kept", 510, 400, 1.3f, ColorDim, 0);
    Click(250, 358);
    EXPECT_EQ(app.page, PageId::LogInPage);
}

TEST_F(HomePageTest, GuestButtonsMakeWayForLoggingInWhileARequestIsInFlight) {
    app.requestInFlight = true;
    auto drawn = Frame();
    ExpectCentredText(drawn, "Logging in...", 380, 334, 2.2f, ColorDim, 0);
    EXPECT_EQ(FindText(drawn, "Play as guest"), nullptr);

    app.requestInFlight = false;
    Click(510, 358);  // the link is not connected: the attempt answers in red
    EXPECT_EQ(app.status.text, "Connecting to the server...");
    drawn = Frame();
    ExpectCentredText(drawn, "Connecting to the server...", 380, 486, 1.6f, ColorBad, 0);

    // Over a keyed link the guest request goes out and "Logging in..." waits for its reply.
    ASSERT_TRUE(ensureSodium());
    app.link.secured = true;
    Click(510, 358);
    EXPECT_TRUE(app.requestInFlight);
    drawn = Frame();
    EXPECT_NE(FindText(drawn, "Logging in..."), nullptr);
    EXPECT_EQ(FindText(drawn, "Play as guest"), nullptr);
}

TEST_F(HomePageTest, MainViewIsTheFirstThatApplies) {
    struct Case {
        const char* name;
        LauncherUpdateStage stage;
        bool busy, banned, signedIn, autoLogIn;
        const char* expected;  // a text only that view draws
    };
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
        status.detail = c.busy ? "Downloading Vantor: 1.0 MB" : "";
        app.banned = c.banned;
        app.signedIn = c.signedIn;
        app.autoLogInPending = c.autoLogIn;
        const auto drawn = Frame();
        EXPECT_TRUE(HasTextContaining(drawn, c.expected)) << c.name;
        const char* others[] = {"Hello, Vantorian", "Hello, Ann", "Logging in...", "You are banned"};
        for (const char* other : others) {
            if (std::string(c.expected).find(other) == std::string::npos) {
                EXPECT_FALSE(HasTextContaining(drawn, other)) << c.name << " also drew " << other;
            }
        }
    }
}

TEST_F(HomePageTest, PlayerIsGreetedByNicknameElseUsername) {
    app.signedIn = true;
    app.account.username = "ann_1";
    app.account.nickname = "Annie";
    ExpectCentredText(Frame(), "Hello, Annie", 380, 290, 3, ColorGood, 0);
    app.account.nickname.clear();
    ExpectCentredText(Frame(), "Hello, ann_1", 380, 290, 3, ColorGood, 0);
}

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

TEST_F(HomePageTest, LowerLinesShowUnlessTheUpdateIsBusy) {
    app.signedIn = true;
    status.detail = "Can't reach the server. Trying again in 7 s";
    status.networkProblem = true;
    status.extra = "You can play the version you have";
    app.link.errorText = "Lost connection to server";
    app.status = {"Welcome back", ColorGood};
    auto drawn = Frame();
    ExpectCentredText(drawn, status.detail, 380, 424, 1.5f, ColorBad, 0);
    ExpectCentredText(drawn, status.extra, 380, 440, 1.4f, ColorDim, 0);
    ExpectCentredText(drawn, "Lost connection to server", 380, 462, 1.5f, ColorBad, 0);
    ExpectCentredText(drawn, "Welcome back", 380, 486, 1.6f, ColorGood, 0);

    status.networkProblem = false;
    ExpectCentredText(Frame(), status.detail, 380, 424, 1.5f, ColorDim, 0);

    status.busy = true;
    drawn = Frame();
    EXPECT_EQ(FindText(drawn, "You can play the version you have"), nullptr);
    EXPECT_EQ(FindText(drawn, "Lost connection to server"), nullptr);
    EXPECT_EQ(FindText(drawn, "Welcome back"), nullptr);
    // The detail line belongs to the progress view while busy.
    ExpectCentredText(drawn, status.detail, 380, 326, 1.7f, ColorDim, 0);

    status.busy = false;
    ExpectCentredText(Frame(), "Welcome back", 380, 486, 1.6f, ColorGood, 0);
}

TEST_F(HomePageTest, ConnectionNoticeWhileReconnecting) {
    app.reconnecting = true;
    app.link.errorText = "Lost connection to server";
    ExpectCentredText(Frame(), "Can't reach the server. Attempting to reconnect", 380, 462, 1.5f, ColorBad, 0);
    app.everSecured = true;
    app.link.errorText.clear();  // an attempt under way still shows the notice
    ExpectCentredText(Frame(), "Lost connection to server. Attempting to reconnect", 380, 462, 1.5f, ColorBad, 0);
}

TEST_F(HomePageTest, LogOutIsOfferedOnlyToAnIdleSignedInPlayer) {
    struct Case {
        const char* name;
        bool signedIn, autoLogIn, busy, inFlight;
        PageId page;
        bool offered;
    };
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
        const auto drawn = Frame();
        const DrawCommand* link = FindText(drawn, "Log out");
        EXPECT_EQ(link != nullptr, c.offered) << c.name;
        if (link != nullptr) ExpectCentredText(drawn, "Log out", 60, 543, 1.6f, ColorDim, 0);
    }
}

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
    EXPECT_TRUE(HasTextContaining(Frame(), "Hello, Vantorian"));
}

}  // namespace

namespace {

// The home page fed by the shell's status of a real GameUpdater, set to each state directly.
class HomeWithUpdaterTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        app.paths.gameFolder = testing::TempDir() + "pages-home-game/";
        std::filesystem::create_directories(app.paths.gameFolder);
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
    GameUpdaterTestAccess(app.updater).run().downloadTotal = 4 * 1048576;
    GameUpdaterTestAccess(app.updater).run().bytesReceived = 1048576;
    auto drawn = FrameIn(UpdateState::Downloading);
    EXPECT_EQ(FindText(drawn, "PLAY"), nullptr);
    EXPECT_EQ(FindText(drawn, "Log out"), nullptr);
    ExpectCentredText(drawn, "Updating: 1.0 MB / 4.0 MB", 380, 326, 1.7f, ColorDim, 0);

    drawn = FrameIn(UpdateState::UpToDate);
    ExpectCentredText(drawn, "Hello, Ann", 380, 290, 3, ColorGood, 0);
    ExpectCentredText(drawn, "PLAY", 380, 360, 3.4f, ColorText, 0);
    EXPECT_NE(FindText(drawn, "Log out"), nullptr);

    GameUpdaterTestAccess(app.updater).showError("Can't reach the server");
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
