// The game update's supervision: GameStatus for every state, the installation one frame late,
// the 10-second retry and its texts, the restart after a reconnection, the footer.

#include "app/game_supervision.h"
#include "app/launcher_update.h"
#include "app/link_supervision.h"
#include "app/main_loop.h"
#include "app/pages/page_helpers.h"
#include "shell_fixture.h"

// Drives the updater straight into chosen states through test access objects, then checks what the
// supervision functions do and what ComputeGameStatus reports for the footer and the progress
// view. The Supervise functions act once per call, as once per frame, so the tests call them
// repeatedly and move a fake clock by hand between calls. Both they and the status read the same
// app fields: the updater's state, the launcher stage, retryAt, retrying and the install
// countdown. A value of -1 in retryAt or the countdown means nothing is pending. Whether the game
// counts as installed depends on a file on disk, which tests create or remove themselves.
class SupervisionTest : public ShellTest {
protected:
    void SetState(UpdateState state) { GameUpdaterTestAccess(app->updater).enter(state); }
    void InstallGame() { WriteFile(GamePath("vantor.exe"), "game"); }
};

// Every state is tried with and without the game on disk, because the wording and canPlay depend
// on both. Playing is allowed only with the game installed and the updater in UpToDate or Failed;
// a progress of -1 means there is no fraction to show.
TEST_F(SupervisionTest, StatusForEachUpdaterState) {
    struct Case {
        UpdateState state;
        bool installed;
        std::string title, detail, extra;
        bool busy, canPlay, networkProblem;
        float progress;
    };
    const std::vector<Case> cases = {
        {UpdateState::Idle, true, "Updating", "Connecting to the server...", "", true, false, false, -1},
        {UpdateState::Connecting, false, "Updating", "Connecting to the server...", "", true, false, false, -1},
        {UpdateState::Checking, true, "Updating", "Checking for a new version...", "", true, false, false, 0.25f},
        {UpdateState::Checking, false, "Updating", "Getting ready to install Vantor...", "", true, false, false, 0.25f},
        {UpdateState::Downloading, true, "Updating", "Updating: 1.5 MB / 6.0 MB", "", true, false, false, 0.25f},
        {UpdateState::Downloading, false, "Updating", "Downloading Vantor: 1.5 MB / 6.0 MB", "", true, false, false,
         0.25f},
        {UpdateState::ReadyToInstall, true, "Updating", "Installing the new version...", "", true, false, false, -1},
        {UpdateState::ReadyToInstall, false, "Updating", "Installing Vantor...", "", true, false, false, -1},
        {UpdateState::UpToDate, true, "Up to date", "", "", false, true, false, -1},
        {UpdateState::UpToDate, false, "Up to date", "", "", false, false, false, -1},
        {UpdateState::Failed, true, "Network error", "Can't reach the server. Trying again in 4 s",
         "You can play the version you have", false, true, true, -1},
        {UpdateState::Failed, false, "Network error", "Can't reach the server. Trying again in 4 s", "", false, false,
         true, -1},
    };
    // The figures are set once, before the loop, and have to survive each SetState. Both fractions
    // come to 0.25: 1 of 4 files checked, and 1572864 of 6291456 bytes, which is 1.5 of 6.0 MB at
    // 1048576 bytes each.
    GameUpdaterTestAccess updater(app->updater);
    updater.showVersion("2.0");
    updater.showCheck(1, 4);
    updater.showDownload(1572864, 6291456);
    updater.showFailure(UpdateFailure::CantReachServer);
    // The countdown is rounded up to whole seconds, so 3.2 seconds left reads as 4 in the Failed
    // rows.
    app->retryAt = clock.now() + 3.2;
    for (const Case& c : cases) {
        // The previous case may have left the game installed, so each one starts by removing it.
        std::filesystem::remove(GamePath("vantor.exe"));
        if (c.installed) InstallGame();
        SetState(c.state);
        const GameStatus status = ComputeGameStatus(*app);
        SCOPED_TRACE(c.detail + (c.installed ? " (installed)" : ""));
        EXPECT_EQ(status.gameInstalled, c.installed);
        EXPECT_EQ(status.title, c.title);
        EXPECT_EQ(status.detail, c.detail);
        EXPECT_EQ(status.extra, c.extra);
        EXPECT_EQ(status.busy, c.busy);
        EXPECT_EQ(status.canPlay, c.canPlay);
        EXPECT_EQ(status.networkProblem, c.networkProblem);
        EXPECT_FLOAT_EQ(status.progress, c.progress);
    }
}

TEST_F(SupervisionTest, TheDownloadShowsItsSpeedAndTimeLeftWithinTheWindow) {
    GameUpdaterTestAccess updater(app->updater);
    SetState(UpdateState::Downloading);
    InstallGame();
    updater.showDownload(12792627, 64u << 20);  // 12.2 MB of 64.0 MB
    EXPECT_EQ(ComputeGameStatus(*app).detail, "Updating: 12.2 MB / 64.0 MB") << "no speed before it is known";
    // This is 1.7 MB/s at 1048576 bytes to the MB. The remaining 54316237 bytes take about 30.5
    // seconds at that speed, which is rounded up to 31.
    updater.showSpeed(1782579.2);
    GameStatus status = ComputeGameStatus(*app);
    EXPECT_EQ(status.detail, "Updating: 12.2 MB / 64.0 MB - 1.7 MB/s - 31 s left");
    EXPECT_EQ(FittedDetail(status, 720, 1.7f), status.detail);

    // The longest figures still fit both places the line is drawn.
    std::filesystem::remove(GamePath("vantor.exe"));
    updater.showDownload(123456789012, 987654321098);
    // At 1.5 bytes a second the speed rounds to 0.0 MB/s and the true time left would be over 500
    // billion seconds. The text expected below stops at 2777 h 47 min, about ten million seconds,
    // so the estimate is capped and the line has a bounded length.
    updater.showSpeed(1.5);
    status = ComputeGameStatus(*app);
    EXPECT_EQ(status.detail, "Downloading Vantor: 117737.6 MB / 941900.6 MB - 0.0 MB/s - 2777 h 47 min left");
    for (auto [width, scale] : {std::pair{720.f, 1.7f}, std::pair{RoomAround(380), 1.5f}})
        EXPECT_EQ(FittedDetail(status, width, scale), status.detail) << width;
    // Where there is less room the speed goes first, then the line is cut to fit.
    const float shorter = MeasureDotText(status.detailShorter, 1.7f);
    // A width exactly equal to the shorter text still counts as fitting; one unit less, below,
    // forces the cut with dots.
    EXPECT_EQ(FittedDetail(status, shorter, 1.7f),
              "Downloading Vantor: 117737.6 MB / 941900.6 MB - 2777 h 47 min left");
    const std::string cut = FittedDetail(status, shorter - 1, 1.7f);
    EXPECT_LE(MeasureDotText(cut, 1.7f), shorter - 1);
    EXPECT_NE(cut.find("..."), std::string::npos) << cut;
}

TEST_F(SupervisionTest, TheFooterNamesWhatFailed) {
    struct Case {
        UpdateFailure failure;
        const char* title;
    } cases[] = {
        {UpdateFailure::CantReachServer, "Network error"}, {UpdateFailure::ServerSilent, "Network error"},
        {UpdateFailure::NoDiskSpace, "Disk error"},        {UpdateFailure::DiskFull, "Disk error"},
        {UpdateFailure::FolderReadOnly, "Disk error"},     {UpdateFailure::NotSigned, "Verification error"},
        {UpdateFailure::CantReplace, "Files in use"},
    };
    // The title depends on the kind of failure, so one state gives four different titles. The file
    // name passed along must not change them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        SetState(UpdateState::Failed);
        GameUpdaterTestAccess(app->updater).showFailure(c.failure, "data/big.pak");
        GameStatus status = ComputeGameStatus(*app);
        EXPECT_EQ(status.title, c.title);
        EXPECT_TRUE(SameColour(status.titleColour, ColorBad));
        // ... and so does the retry that follows, while it connects.
        app->retryAt = -1;
        // The first call only schedules the retry, ten seconds ahead; the second, once the clock
        // has reached that time, starts it. By then the updater has left Failed, so the title has
        // to come from the remembered failure.
        SuperviseRetry(*app);
        clock.advance(10);
        SuperviseRetry(*app);
        ASSERT_TRUE(app->retrying);
        EXPECT_EQ(ComputeGameStatus(*app).title, c.title);
        // Cleared by hand so that the next case starts from a plain failure and not from a retry
        // already under way.
        app->retrying = false;
    }
}

TEST_F(SupervisionTest, TitleColoursAndTheLauncherStages) {
    SetState(UpdateState::UpToDate);
    EXPECT_TRUE(SameColour(ComputeGameStatus(*app).titleColour, ColorGood));
    SetState(UpdateState::Downloading);
    EXPECT_TRUE(SameColour(ComputeGameStatus(*app).titleColour, ColorWarn));
    SetState(UpdateState::Failed);
    EXPECT_TRUE(SameColour(ComputeGameStatus(*app).titleColour, ColorBad));

    // A lost account link alone is a network problem too.
    SetState(UpdateState::UpToDate);
    // The link's failure reaches the status only after SuperviseLink has run, hence the call that
    // follows. The updater itself stays in UpToDate, which alone would give a good title.
    ServerLinkTestAccess(app->link).fail("Lost connection to server", true);
    SuperviseLink(*app);
    GameStatus status = ComputeGameStatus(*app);
    EXPECT_EQ(status.title, "Network error");
    EXPECT_TRUE(status.networkProblem);

    // While the launcher's own update is offered or runs, everything counts as busy.
    for (const auto stage : {LauncherUpdateStage::OfferingUpdate, LauncherUpdateStage::UpdatingLauncher}) {
        // The stage must win over the updater's own state: an installed game with a failed run
        // would otherwise be idle, playable and titled as an error.
        app->launcherStage = stage;
        InstallGame();
        SetState(UpdateState::Failed);
        status = ComputeGameStatus(*app);
        EXPECT_TRUE(status.busy);
        EXPECT_FALSE(status.networkProblem);
        EXPECT_EQ(status.title, "Updating");
        EXPECT_TRUE(SameColour(status.titleColour, ColorWarn));
    }
}

// No download figures are set here, so the total is zero. The fraction must come out as 0, neither
// the result of a division by zero nor the -1 that means no fraction.
TEST_F(SupervisionTest, ADownloadOfNothingShowsNoProgress) {
    SetState(UpdateState::Downloading);
    EXPECT_FLOAT_EQ(ComputeGameStatus(*app).progress, 0);
}

TEST_F(SupervisionTest, ADeveloperBuildNeverUpdates) {
    app->paths.isDeveloperBuild = true;
    GameStatus status = ComputeGameStatus(*app);
    EXPECT_EQ(status.title, "Developer build");
    EXPECT_EQ(status.detail, "A developer build: copy the launcher out of the repo");
    EXPECT_FALSE(status.canPlay);
    EXPECT_FALSE(status.busy);
    InstallGame();
    status = ComputeGameStatus(*app);
    EXPECT_TRUE(status.detail.empty());
    EXPECT_TRUE(status.canPlay);

    // A failed run in a developer build must not schedule a retry, so retryAt keeps its -1.
    SetState(UpdateState::Failed);
    SuperviseRetry(*app);
    EXPECT_EQ(app->retryAt, -1);
}

TEST_F(SupervisionTest, AFinishedRunIsInstalledOneFrameLater) {
    InstallGame();
    SetState(UpdateState::ReadyToInstall);
    // The first call only arms the countdown, from -1 to 0, and leaves the updater alone, so a
    // frame showing the installing text can be drawn before the second call does the work.
    SuperviseInstall(*app);
    EXPECT_EQ(app->gameInstallCountdown, 0);
    EXPECT_EQ(ComputeGameStatus(*app).detail, "Installing the new version...");
    EXPECT_EQ(app->updater.state(), UpdateState::ReadyToInstall);  // not yet installed in this frame
    SuperviseInstall(*app);
    EXPECT_EQ(app->gameInstallCountdown, -1);
    EXPECT_EQ(app->updater.state(), UpdateState::UpToDate);  // nothing was staged: done at once
    EXPECT_EQ(ComputeGameStatus(*app).title, "Up to date");

    // Outside the game stage a finished run belongs to the launcher's sequence.
    app->launcherStage = LauncherUpdateStage::CheckingLauncher;
    SetState(UpdateState::ReadyToInstall);
    SuperviseInstall(*app);
    EXPECT_EQ(app->gameInstallCountdown, -1);
}

TEST_F(SupervisionTest, AFailedRunIsRetriedAfterTenSeconds) {
    SetState(UpdateState::Failed);
    GameUpdaterTestAccess(app->updater).showFailure(UpdateFailure::CantReachServer);
    SuperviseRetry(*app);
    EXPECT_DOUBLE_EQ(app->retryAt, clock.now() + 10);
    EXPECT_EQ(app->retryReason, "Can't reach the server");
    EXPECT_EQ(ComputeGameStatus(*app).detail, "Can't reach the server. Trying again in 10 s");

    clock.advance(0.5);
    // Repeated calls must not push the deadline back. With 9.5 seconds left the text still rounds
    // up to 10, and after nine more seconds the remaining 0.5 reads as 1.
    SuperviseRetry(*app);
    EXPECT_EQ(ComputeGameStatus(*app).detail, "Can't reach the server. Trying again in 10 s");
    clock.advance(9.0);
    SuperviseRetry(*app);
    EXPECT_EQ(ComputeGameStatus(*app).detail, "Can't reach the server. Trying again in 1 s");
    EXPECT_EQ(app->updater.state(), UpdateState::Failed);

    clock.advance(0.5);
    SuperviseRetry(*app);  // exactly ten seconds later
    EXPECT_TRUE(app->retrying);
    EXPECT_EQ(app->retryAt, -1);
    EXPECT_EQ(app->updater.state(), UpdateState::Connecting);
    const GameStatus status = ComputeGameStatus(*app);
    EXPECT_EQ(status.detail, "Can't reach the server. Trying again...");
    // Connecting normally counts as busy with the title "Updating". During a retry the failure's
    // title and text stay instead, so the footer does not switch back and forth at each attempt.
    EXPECT_FALSE(status.busy);
    EXPECT_TRUE(status.networkProblem);
    EXPECT_EQ(status.title, "Network error");

    // Getting past connecting ends the retry's texts.
    SetState(UpdateState::Checking);
    SuperviseRetry(*app);
    EXPECT_FALSE(app->retrying);
}

TEST_F(SupervisionTest, RetryingLastsThroughConnectingAndFailingAgain) {
    app->retrying = true;
    // These states do not show that the server has answered, so the retry's texts stay.
    for (const auto state : {UpdateState::Idle, UpdateState::Connecting, UpdateState::ReadyToInstall}) {
        SetState(state);
        SuperviseRetry(*app);
        EXPECT_TRUE(app->retrying);
    }
    for (const auto state : {UpdateState::Downloading, UpdateState::UpToDate}) {
        // Set again on each pass, since the pass before has just cleared it.
        app->retrying = true;
        SetState(state);
        SuperviseRetry(*app);
        EXPECT_FALSE(app->retrying);
    }
}

TEST_F(SupervisionTest, TheLauncherStageHasItsOwnTryAgain) {
    app->launcherStage = LauncherUpdateStage::UpdatingLauncher;
    SetState(UpdateState::Failed);
    SuperviseRetry(*app);
    EXPECT_EQ(app->retryAt, -1);
    // The marker run is retried like a game run.
    app->launcherStage = LauncherUpdateStage::CheckingLauncher;
    SuperviseRetry(*app);
    EXPECT_GT(app->retryAt, 0);
    clock.advance(10);
    SuperviseRetry(*app);
    // A retry in this stage must ask for the marker file alone; a run without that restriction
    // would fetch the game's files while the launcher is still being checked.
    EXPECT_EQ(app->updater.onlyNames(), std::vector<std::string>{"launcher.txt"});
}

TEST_F(SupervisionTest, AReturningLinkRestartsOnlyAFinishedGameRun) {
    SetState(UpdateState::UpToDate);
    RestartAfterReconnect(*app);
    EXPECT_EQ(app->updater.state(), UpdateState::Connecting);

    SetState(UpdateState::Downloading);
    // A marker value: a restart would replace this list, so finding it unchanged shows the running
    // download was left alone, beyond the state being the same.
    GameUpdaterTestAccess(app->updater).useOnlyNames({"untouched"});
    RestartAfterReconnect(*app);
    EXPECT_EQ(app->updater.state(), UpdateState::Downloading);
    EXPECT_EQ(app->updater.onlyNames(), std::vector<std::string>{"untouched"});

    // The run is finished here, as in the first part, so only the launcher stage can hold the
    // restart back.
    SetState(UpdateState::UpToDate);
    app->launcherStage = LauncherUpdateStage::OfferingUpdate;
    RestartAfterReconnect(*app);
    EXPECT_EQ(app->updater.state(), UpdateState::UpToDate);
}

TEST_F(SupervisionTest, TheFooterShowsTheVersionAndTheTitle) {
    struct Case {
        bool developer;
        std::string listVersion, shown;
    };
    // The version is cut at the first opening bracket, so "2.3.1 (winter patch) (b)" becomes
    // 2.3.1. An empty one shows a dash, and a developer build shows its own version whatever the
    // list says.
    const std::vector<Case> cases = {
        {false, "", "Version: -"},
        {false, "2.3.1 (winter patch) (b)", "Version: 2.3.1"},
        {false, "2.3.1", "Version: 2.3.1"},
        {false, "7", "Version: 7"},
        {true, "2.3.1 (winter)", "Version: v1.04.01"},
    };
    for (const Case& c : cases) {
        app->paths.isDeveloperBuild = c.developer;
        GameUpdaterTestAccess(app->updater).showVersion(c.listVersion);
        SetState(UpdateState::UpToDate);
        const GameStatus status = ComputeGameStatus(*app);
        DrawView([&] { DrawFooter(*app, status); });
        const DrawCommand* version = FindText(c.shown);
        ASSERT_NE(version, nullptr) << c.shown;
        // The version is aligned by its right edge, at x 742, and the title ends 22 to the left of
        // where the version starts. A longer version therefore moves the title left.
        EXPECT_NEAR(version->rect.x + MeasureDotText(c.shown, 1.4f), 742, 0.01);
        EXPECT_NEAR(version->rect.y, 543 - DotLineHeight(1.4f) / 2 + 1, 0.01);
        const DrawCommand* title = FindText(status.title);
        ASSERT_NE(title, nullptr);
        EXPECT_NEAR(title->rect.x, version->rect.x - 22 - MeasureDotText(status.title, 1.6f), 0.01);
    }
}

TEST_F(SupervisionTest, TheProgressViewDrawsTheBarOnlyWithAFraction) {
    GameStatus status;
    status.detail = "Connecting to the server...";
    DrawView([&] { DrawProgressView(status); });
    EXPECT_NE(FindText("Connecting to the server..."), nullptr);
    // Bar cells are recognised purely by their size of 3 by 4. If that size changes, the count of
    // 0 below would still pass and only the count for a full bar would fail.
    const auto cells = [] {
        int count = 0;
        for (const DrawCommand& command : RecordedCommands()) {
            if (command.kind == DrawKind::Rectangle && command.rect.width == 3 && command.rect.height == 4) ++count;
        }
        return count;
    };
    EXPECT_EQ(cells(), 0);
    // A fraction of 1 fills the whole bar, 65 cells.
    status.progress = 1;
    DrawView([&] { DrawProgressView(status); });
    EXPECT_EQ(cells(), 65);
}
