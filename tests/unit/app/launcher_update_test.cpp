// The launcher's own update: the runs per stage, the marker decision, the log, the installation
// and restart countdowns, and the offer and progress views.

#include "app/launcher_update.h"

#include <optional>

#include "local/launcher_install.h"
#include "shell_fixture.h"

// Puts the app's updater into chosen states by hand and then calls LauncherStageStep,
// StartUpdateRun or a draw function, so each transition can be checked without waiting for a
// server. The stage, the updater's state, the two countdowns, the log and the error all live in
// the app, and the tests read them back after each call. One step stands for one frame, so the
// number and order of the steps matter. The stages lead from the marker check either straight to
// the game run or through the offer to the launcher run, which ends in a restart or an error.
class LauncherUpdateTest : public ShellTest {
protected:
    // Sets the state alone: no connection is made and no file is fetched, so a test must also
    // supply whatever version, size or error the code under test reads in that state.
    void SetState(UpdateState state) { GameUpdaterTestAccess(app->updater).enter(state); }

    // The click is scripted and polled before the view is drawn, because the buttons act from
    // inside the draw functions. The same view is then drawn a second time, even if the click has
    // already moved the app to another stage.
    void ClickIn(std::function<void()> view, float x, float y) {
        ScriptClick(x, y);
        PollScriptedInput();
        DrawView(view);
        DrawView(view);
    }

    std::vector<std::string> NotConnectingLog() const { return app->launcherLog; }
};

// The stage chooses the file filter: the marker run fetches launcher.txt alone, the launcher run
// the executable alone, and the game run everything, except that a declined update leaves the
// launcher's executable out.
TEST_F(LauncherUpdateTest, EachStageStartsItsRun) {
    struct Case {
        LauncherUpdateStage stage;
        bool declined;
        std::vector<std::string> only, leaveOut;
    };
    const std::vector<Case> cases = {
        {LauncherUpdateStage::CheckingLauncher, false, {"launcher.txt"}, {}},
        {LauncherUpdateStage::UpdatingLauncher, false, {"VantorLauncher.exe"}, {}},
        {LauncherUpdateStage::UpdatingGame, false, {}, {}},
        {LauncherUpdateStage::UpdatingGame, true, {}, {"VantorLauncher.exe"}},
    };
    for (const Case& c : cases) {
        // Back to Idle before each case, so that the Connecting seen below comes from this call
        // and not from the case before.
        GameUpdaterTestAccess(app->updater).enter(UpdateState::Idle);
        app->launcherStage = c.stage;
        app->launcherDeclined = c.declined;
        StartUpdateRun(*app);
        EXPECT_EQ(app->updater.state(), UpdateState::Connecting);
        EXPECT_EQ(app->updater.folder(), app->paths.gameFolder);
        EXPECT_EQ(app->updater.onlyNames(), c.only);
        EXPECT_EQ(app->updater.leaveOutNames(), c.leaveOut);
    }
    // The offer has no run of its own: the updater stays Idle until the player has chosen.
    GameUpdaterTestAccess(app->updater).enter(UpdateState::Idle);
    app->launcherStage = LauncherUpdateStage::OfferingUpdate;
    StartUpdateRun(*app);
    EXPECT_EQ(app->updater.state(), UpdateState::Idle);

    // A developer build starts nothing, even in the game stage, which connected in the loop above.
    app->paths.isDeveloperBuild = true;
    app->launcherStage = LauncherUpdateStage::UpdatingGame;
    StartUpdateRun(*app);
    EXPECT_EQ(app->updater.state(), UpdateState::Idle);
}

// The marker's first line is compared with LauncherBuildId. A missing file, an empty first line or
// the same id leads to the game run, and a different id leads to the offer.
TEST_F(LauncherUpdateTest, TheMarkerDecidesBetweenOfferAndGameRun) {
    struct Case {
        std::optional<std::string> marker;  // none: no marker file
        LauncherUpdateStage next;
    };
    const std::string id = LauncherBuildId;
    // Trailing spaces and later lines don't count, so the id followed by "something else" still
    // matches. With "\r\n0003aaaaaaaa" the first line is empty, so the other id on the second line
    // is not looked at and no offer is made.
    const std::vector<Case> cases = {
        {std::nullopt, LauncherUpdateStage::UpdatingGame},
        {"", LauncherUpdateStage::UpdatingGame},
        {id, LauncherUpdateStage::UpdatingGame},
        {id + "  \r\nsomething else\r\n", LauncherUpdateStage::UpdatingGame},
        {"\r\n0003aaaaaaaa\r\n", LauncherUpdateStage::UpdatingGame},
        {"0003aaaaaaaa\r\n", LauncherUpdateStage::OfferingUpdate},
        {"0001ffffffff", LauncherUpdateStage::OfferingUpdate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker ? *c.marker : "(none)");
        // The file of the case before would otherwise still be there for a case without a marker.
        std::filesystem::remove(GamePath("launcher.txt"));
        if (c.marker) WriteFile(GamePath("launcher.txt"), *c.marker);
        app->launcherStage = LauncherUpdateStage::CheckingLauncher;
        // While the run is still checking, the step must leave the stage alone, although the
        // marker file is already there to be read. The decision waits for UpToDate.
        SetState(UpdateState::Checking);
        EXPECT_FALSE(LauncherStageStep(*app));
        EXPECT_EQ(app->launcherStage, LauncherUpdateStage::CheckingLauncher);
        SetState(UpdateState::UpToDate);
        EXPECT_FALSE(LauncherStageStep(*app));
        EXPECT_EQ(app->launcherStage, c.next);
        // The game run starts at once; the offer waits for the player.
        EXPECT_EQ(app->updater.state(),
                  c.next == LauncherUpdateStage::UpdatingGame ? UpdateState::Connecting : UpdateState::UpToDate);
    }
}

// One step goes through installing, deciding and starting the next run. No marker file exists
// here, so the decision falls on the game run, and the updater is already Connecting when the step
// returns. The launcher's own countdown stays at -1, as it belongs to the launcher stage and not
// to the marker.
TEST_F(LauncherUpdateTest, AStagedMarkerIsInstalledAtOnceAndDecidedInTheSameFrame) {
    app->launcherStage = LauncherUpdateStage::CheckingLauncher;
    SetState(UpdateState::ReadyToInstall);  // nothing is really staged: the installation succeeds at once
    EXPECT_FALSE(LauncherStageStep(*app));
    EXPECT_EQ(app->launcherStage, LauncherUpdateStage::UpdatingGame);
    EXPECT_EQ(app->updater.state(), UpdateState::Connecting);
    EXPECT_EQ(app->launcherInstallCountdown, -1);
}

TEST_F(LauncherUpdateTest, AFailedMarkerRunStaysInItsStage) {
    app->launcherStage = LauncherUpdateStage::CheckingLauncher;
    SetState(UpdateState::Failed);
    GameUpdaterTestAccess(app->updater).showFailure(UpdateFailure::CantReachServer);
    EXPECT_FALSE(LauncherStageStep(*app));
    EXPECT_EQ(app->launcherStage, LauncherUpdateStage::CheckingLauncher);
    EXPECT_TRUE(app->launcherError.empty());
}

// Follows the countdowns frame by frame: the installation goes 1, 0 and is then carried out, which
// sets it back to -1 and the restart to 1. The restart takes two more steps in the same way, and
// the step returns true once the new program has started.
TEST_F(LauncherUpdateTest, AnUpToDateLauncherRunInstallsAndRestarts) {
    // The launcher runs from the game folder, so the replacement touches nothing; its
    // "executable" is a copy of a program that only notes how it ran, so the restart really
    // starts one.
    app->paths.launcherExePath = GamePath("VantorLauncher.exe");
    std::filesystem::copy_file(RECORD_ARGS_HELPER, app->paths.launcherExePath);
    app->launcherStage = LauncherUpdateStage::UpdatingLauncher;

    SetState(UpdateState::Connecting);
    EXPECT_FALSE(LauncherStageStep(*app));
    SetState(UpdateState::Checking);
    EXPECT_FALSE(LauncherStageStep(*app));
    SetState(UpdateState::UpToDate);
    EXPECT_FALSE(LauncherStageStep(*app));  // logs and arms the installation
    EXPECT_EQ(app->launcherInstallCountdown, 1);
    EXPECT_FALSE(LauncherStageStep(*app));
    EXPECT_EQ(app->launcherInstallCountdown, 0);
    EXPECT_FALSE(LauncherStageStep(*app));  // installs, arms the restart
    EXPECT_EQ(app->launcherInstallCountdown, -1);
    EXPECT_EQ(app->restartCountdown, 1);
    EXPECT_FALSE(LauncherStageStep(*app));
    EXPECT_TRUE(LauncherStageStep(*app));  // restarted
    EXPECT_TRUE(app->launcherError.empty());

    // The log holds one line for each state passed, then the lines of the installation and the
    // restart, in that order. The path in it is the one the restart used.
    const std::vector<std::string> expected = {
        "Connecting to 127.0.0.1:9",
        "Connected: asking for the newest launcher",
        "The game's folder already has the newest launcher",
        "Installing the new launcher...",
        "Installed: " + app->paths.launcherExePath,
        "Restarting the launcher...",
    };
    EXPECT_EQ(app->launcherLog, expected);
}

TEST_F(LauncherUpdateTest, ADownloadedLauncherIsLoggedAsSuch) {
    app->launcherStage = LauncherUpdateStage::UpdatingLauncher;
    app->paths.launcherExePath.clear();  // the replacement will fail: where is this launcher?
    GameUpdaterTestAccess(app->updater).showVersion("1.5.0 (spring)");
    GameUpdaterTestAccess(app->updater).showDownload(0, 3 * 1048576);
    app->lastLoggedUpdaterState = UpdateState::Checking;  // connecting and checking were logged
    SetState(UpdateState::Downloading);
    LauncherStageStep(*app);
    // The run has nothing staged for real; pretend it finished as an install would leave it.
    SetState(UpdateState::ReadyToInstall);
    LauncherStageStep(*app);
    SetState(UpdateState::UpToDate);  // installStaged is only called in state 4
    LauncherStageStep(*app);
    LauncherStageStep(*app);
    const std::vector<std::string> expected = {
        "Newest launcher: 1.5.0, 3.0 MB to download (signed list checked)",
        "Downloaded, every byte checked against the signed list",
        "Installing the new launcher...",
    };
    EXPECT_EQ(app->launcherLog, expected);
    EXPECT_EQ(app->launcherError, "Couldn't tell where this launcher is");
    EXPECT_EQ(app->restartCountdown, -1);
}

TEST_F(LauncherUpdateTest, StatesPassedBetweenTwoLooksStillGetTheirLines) {
    // The updater works in the frame's idle time too, so it can connect and get its list before
    // the stage step looks again: the log still tells every state on the way, in order.
    app->launcherStage = LauncherUpdateStage::UpdatingLauncher;
    app->serverHost = "127.0.0.1";
    app->serverPort = 4000;
    GameUpdaterTestAccess(app->updater).showVersion("1.5.0");
    GameUpdaterTestAccess(app->updater).showDownload(0, 1048576);
    SetState(UpdateState::Downloading);
    LauncherStageStep(*app);
    const std::vector<std::string> expected = {
        "Connecting to 127.0.0.1:4000",
        "Connected: asking for the newest launcher",
        "Newest launcher: 1.5.0, 1.0 MB to download (signed list checked)",
    };
    EXPECT_EQ(app->launcherLog, expected);
    // A run that went straight from connecting to up to date logs the check, then its ending.
    app->launcherLog.clear();
    app->lastLoggedUpdaterState = UpdateState::Connecting;
    SetState(UpdateState::UpToDate);
    LauncherStageStep(*app);
    ASSERT_GE(app->launcherLog.size(), 2u);
    EXPECT_EQ(app->launcherLog[0], "Connected: asking for the newest launcher");
    EXPECT_EQ(app->launcherLog[1], "The game's folder already has the newest launcher");
}

TEST_F(LauncherUpdateTest, AFailedLauncherRunStopsWithItsReason) {
    app->launcherStage = LauncherUpdateStage::UpdatingLauncher;
    SetState(UpdateState::Connecting);
    LauncherStageStep(*app);
    SetState(UpdateState::Failed);
    GameUpdaterTestAccess(app->updater).showFailure(UpdateFailure::LostConnection);
    LauncherStageStep(*app);
    EXPECT_EQ(app->launcherError, "Lost the connection to the server");
    EXPECT_EQ(app->launcherLog.size(), 1u);
    // Nothing is retried automatically in this stage, and nothing more is logged.
    SetState(UpdateState::Checking);
    LauncherStageStep(*app);
    EXPECT_EQ(app->launcherLog.size(), 1u);
}

TEST_F(LauncherUpdateTest, ARestartThatCannotStartSaysSo) {
    app->paths.launcherExePath = GamePath("VantorLauncher.exe");
    std::filesystem::create_directories(app->paths.launcherExePath);  // a folder cannot be started
    // Zero means that the restart is due in this very step, which skips the installation and the
    // frames before it.
    app->restartCountdown = 0;
    app->launcherStage = LauncherUpdateStage::UpdatingLauncher;
    SetState(UpdateState::UpToDate);
    EXPECT_FALSE(LauncherStageStep(*app));
    // The countdown is cleared after the failed start, so the next frame doesn't try again. The
    // step returns false, as no new launcher is running.
    EXPECT_EQ(app->restartCountdown, -1);
    EXPECT_EQ(app->launcherError, "The new launcher is installed but didn't start: open Vantor again");
}

// An unknown version is shown as "-", and a known one without its name in brackets. Each button
// must change the stage and start the matching run in the same click.
TEST_F(LauncherUpdateTest, TheOfferShowsBothVersionsAndItsButtonsWork) {
    app->launcherStage = LauncherUpdateStage::OfferingUpdate;
    GameUpdaterTestAccess(app->updater).showVersion("1.5.0 (spring)");
    DrawView([&] { DrawLauncherOffer(*app); });
    EXPECT_NE(FindText("This launcher: v1.04.01     The newest: 1.5.0"), nullptr);
    GameUpdaterTestAccess(app->updater).showVersion("");
    DrawView([&] { DrawLauncherOffer(*app); });
    EXPECT_NE(FindText("This launcher: v1.04.01     The newest: -"), nullptr);

    ClickIn([&] { DrawLauncherOffer(*app); }, 500, 350);  // Cancel
    EXPECT_TRUE(app->launcherDeclined);
    EXPECT_EQ(app->launcherStage, LauncherUpdateStage::UpdatingGame);
    EXPECT_EQ(app->updater.leaveOutNames(), std::vector<std::string>{"VantorLauncher.exe"});

    app->launcherStage = LauncherUpdateStage::OfferingUpdate;
    app->launcherDeclined = false;
    // Leftovers of an earlier attempt, put there so that the checks below prove the button clears
    // them. Resetting lastLoggedUpdaterState to Idle matters as much as emptying the log:
    // otherwise the new run would not log its first states.
    app->launcherLog = {"old"};
    app->launcherError = "old";
    app->lastLoggedUpdaterState = UpdateState::Failed;
    ClickIn([&] { DrawLauncherOffer(*app); }, 250, 350);  // Update and restart
    EXPECT_EQ(app->launcherStage, LauncherUpdateStage::UpdatingLauncher);
    EXPECT_TRUE(app->launcherLog.empty());
    EXPECT_TRUE(app->launcherError.empty());
    EXPECT_EQ(app->lastLoggedUpdaterState, UpdateState::Idle);
    EXPECT_EQ(app->updater.onlyNames(), std::vector<std::string>{"VantorLauncher.exe"});
}

TEST_F(LauncherUpdateTest, TheProgressLineFollowsTheRun) {
    app->launcherStage = LauncherUpdateStage::UpdatingLauncher;
    struct Case {
        UpdateState state;
        std::string version;
        int installCountdown, restartCountdown;
        std::string error, line;
    };
    const std::vector<Case> cases = {
        {UpdateState::Connecting, "", -1, -1, "", "Connecting..."},
        {UpdateState::Checking, "", -1, -1, "", "Waiting for the server's answer..."},
        {UpdateState::Checking, "1.5.0", -1, -1, "", "Checking the signature and the file here..."},
        {UpdateState::Downloading, "1.5.0", -1, -1, "", "Downloading: 1.0 MB / 3.0 MB (33%)"},
        {UpdateState::ReadyToInstall, "1.5.0", -1, -1, "", "Installing..."},
        {UpdateState::Failed, "1.5.0", 1, -1, "", "Installing..."},
        {UpdateState::UpToDate, "1.5.0", -1, 1, "", "Restarting..."},
        {UpdateState::Failed, "1.5.0", -1, -1, "Lost the connection to the server", "Stopped"},
    };
    GameUpdaterTestAccess(app->updater).showDownload(1048576, 3 * 1048576);
    for (const Case& c : cases) {
        SetState(c.state);
        GameUpdaterTestAccess(app->updater).showVersion(c.version);
        app->launcherInstallCountdown = c.installCountdown;
        app->restartCountdown = c.restartCountdown;
        app->launcherError = c.error;
        DrawView([&] { DrawLauncherProgress(*app); });
        const DrawCommand* line = FindText(c.line);
        ASSERT_NE(line, nullptr) << c.line;
        EXPECT_TRUE(SameColour(line->colour, c.error.empty() ? ColorText : ColorBad)) << c.line;
    }
}

TEST_F(LauncherUpdateTest, TheLogShowsItsLastSevenLinesAndTheError) {
    app->launcherStage = LauncherUpdateStage::UpdatingLauncher;
    SetState(UpdateState::Failed);
    for (int i = 1; i <= 9; ++i) app->launcherLog.push_back("line " + std::to_string(i));
    DrawView([&] { DrawLauncherProgress(*app); });
    EXPECT_EQ(FindText("+ line 1"), nullptr);
    EXPECT_EQ(FindText("+ line 2"), nullptr);
    for (int i = 3; i <= 9; ++i) {
        const DrawCommand* line = FindText("+ line " + std::to_string(i));
        ASSERT_NE(line, nullptr) << i;
        EXPECT_EQ(line->rect.x, 80);
        EXPECT_FLOAT_EQ(line->rect.y, 258 + 19 * (i - 3));
    }
    EXPECT_EQ(FindText("Try again"), nullptr);  // no error, no buttons

    app->launcherError = "Couldn't replace /opt/vantor/VantorLauncher (Permission denied)";
    DrawView([&] { DrawLauncherProgress(*app); });
    const DrawCommand* error = FindText("x " + app->launcherError);
    ASSERT_NE(error, nullptr);
    EXPECT_FLOAT_EQ(error->rect.y, 258 + 19 * 7);
    EXPECT_TRUE(SameColour(error->colour, ColorBad));
    EXPECT_NE(FindText("Try again"), nullptr);
    EXPECT_NE(FindText("Cancel"), nullptr);
}

// Long lines are shortened in the middle, so both the start, which says what happened, and the end
// with the file name stay readable within a width of 600.
TEST_F(LauncherUpdateTest, LongLogLinesKeepWhatHappenedAndTheFileName) {
    app->launcherStage = LauncherUpdateStage::UpdatingLauncher;
    SetState(UpdateState::Connecting);
    app->launcherLog = {"Installed: /" + std::string(200, 'a') + "/VantorLauncher.exe"};
    app->launcherError = "Couldn't write /" + std::string(200, 'b') + "/VantorLauncher.exe (is the folder read-only?)";
    DrawView([&] { DrawLauncherProgress(*app); });
    int found = 0;
    for (const std::string& text : DrawnTexts()) {
        const bool logged =
            text.rfind("+ Installed: /aa", 0) == 0 && text.find("a/VantorLauncher.exe") != std::string::npos;
        const bool error = text.rfind("x Couldn't write /bb", 0) == 0 &&
                           text.find("b/VantorLauncher.exe (is the folder read-only?)") != std::string::npos;
        if (!logged && !error) continue;
        ++found;
        EXPECT_NE(text.find("..."), std::string::npos) << text;
        EXPECT_LE(MeasureDotText(text, 1.4f), 600) << text;
    }
    // Exactly one logged line and one error must match. Without this count the loop would pass if
    // neither had been drawn.
    EXPECT_EQ(found, 2);
}

// Trying again keeps the stage and starts a fresh launcher run with an empty log. Cancelling
// counts as declining the update, so the game run starts and leaves the launcher's executable out.
TEST_F(LauncherUpdateTest, TryAgainAndCancelAfterAnError) {
    app->launcherStage = LauncherUpdateStage::UpdatingLauncher;
    SetState(UpdateState::Failed);
    app->launcherLog = {"Connecting to 127.0.0.1:9"};
    app->launcherError = "Lost the connection to the server";
    app->lastLoggedUpdaterState = UpdateState::Connecting;
    ClickIn([&] { DrawLauncherProgress(*app); }, 250, 440);  // Try again
    EXPECT_TRUE(app->launcherError.empty());
    EXPECT_TRUE(app->launcherLog.empty());
    EXPECT_EQ(app->lastLoggedUpdaterState, UpdateState::Idle);
    EXPECT_EQ(app->launcherStage, LauncherUpdateStage::UpdatingLauncher);
    EXPECT_EQ(app->updater.state(), UpdateState::Connecting);
    EXPECT_EQ(app->updater.onlyNames(), std::vector<std::string>{"VantorLauncher.exe"});

    // The first click left the updater Connecting with the error cleared, so the failure is set up
    // again: the buttons are drawn only with an error.
    SetState(UpdateState::Failed);
    app->launcherError = "Lost the connection to the server";
    ClickIn([&] { DrawLauncherProgress(*app); }, 500, 440);  // Cancel
    EXPECT_TRUE(app->launcherError.empty());
    EXPECT_TRUE(app->launcherDeclined);
    EXPECT_EQ(app->launcherStage, LauncherUpdateStage::UpdatingGame);
    EXPECT_EQ(app->updater.leaveOutNames(), std::vector<std::string>{"VantorLauncher.exe"});
}
