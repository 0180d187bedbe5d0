// The main loop's side of the game update: when to install, the retry after a failure, the
// restart after a reconnection, and what the player reads (GameStatus, progress view).

#include "app/game_supervision.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "app/launcher_update.h"
#include "platform/memory.h"
#include "ui/text_helpers.h"

namespace {

constexpr double GameInstallSeconds = 10;
// Seconds on the frame clock that SuperviseRetry adds to the time it first sees a failure.
constexpr double RetryDelaySeconds = 10;

}  // namespace

// Works over two frames. The first sees ReadyToInstall and sets the countdown to 0; the next finds
// 0 and calls installStaged. The frame between them can show "Installing...", because
// ComputeGameStatus treats a countdown of 0 or more as installing.
void SuperviseInstall(AppState& app) {
    // Tested before the arming below: the other way round, arming and installing would fall in the
    // same frame.
    if (app.gameInstallCountdown == 0) {
        app.updater.installStaged(GameInstallSeconds);
        app.gameInstallCountdown = -1;
        return;
    }
    // Launcher runs reach ReadyToInstall too, but LauncherStageStep installs those, so only the
    // UpdatingGame stage arms here.
    if (app.launcherStage == LauncherUpdateStage::UpdatingGame && app.updater.state() == UpdateState::ReadyToInstall &&
        app.gameInstallCountdown == -1) {
        app.gameInstallCountdown = 0;
    }
}

void ReturnMemoryAfterRuns(AppState& app) {
    bool running = false;
    switch (app.updater.state()) {
    case UpdateState::Connecting:
    case UpdateState::Checking:
    case UpdateState::Downloading:
    case UpdateState::ReadyToInstall: running = true; break;
    case UpdateState::Idle:
    case UpdateState::UpToDate:
    case UpdateState::Failed: break;
    }
    // Acts only on the change from running to ended, comparing with the last frame's value, so the
    // memory is returned once per run and not in every idle frame.
    if (app.updaterRunning && !running) ReturnFreeMemory();
    app.updaterRunning = running;
}

void RestartAfterReconnect(AppState& app) {
    if (IsDeveloperBuild(app)) return;
    if (app.launcherStage != LauncherUpdateStage::UpdatingGame) return;
    // A failed run is left to the timer in SuperviseRetry, and a run under way is not disturbed.
    if (app.updater.state() != UpdateState::UpToDate) return;
    StartUpdateRun(app);
}

// A negative retryAt means no retry is armed. A failure first seen at second 100 sets retryAt to
// 110; the first call at or after 110 starts a run and puts retryAt back to -1, so that another
// failure gets a full delay of its own.
void SuperviseRetry(AppState& app) {
    if (IsDeveloperBuild(app)) return;
    // A failed launcher download waits for the player instead: DrawLauncherProgress offers "Try
    // again" and "Cancel".
    if (app.updater.state() == UpdateState::Failed && app.launcherStage != LauncherUpdateStage::UpdatingLauncher) {
        if (app.retryAt < 0) {
            app.retryAt = AppNow(app) + RetryDelaySeconds;
            // Copied now because the text is still shown while the next run is connecting.
            app.retryReason = app.updater.errorText();
            app.retryFailure = app.updater.failure();
        } else if (AppNow(app) >= app.retryAt) {
            app.retrying = true;
            StartUpdateRun(app);
            app.retryAt = -1;
        }
    }
    // The retry is over once a run gets an answer from the server.
    switch (app.updater.state()) {
    case UpdateState::Checking:
    case UpdateState::Downloading:
    case UpdateState::UpToDate: app.retrying = false; break;
    case UpdateState::Idle:
    case UpdateState::Connecting:
    case UpdateState::ReadyToInstall:
    case UpdateState::Failed: break;
    }
}

const char* ProblemTitle(UpdateFailure failure) {
    switch (failureKind(failure)) {
    case FailureKind::Disk: return "Disk error";
    case FailureKind::Verification: return "Verification error";
    case FailureKind::FilesInUse: return "Files in use";
    case FailureKind::None:
    case FailureKind::Network: return "Network error";
    }
    return "Network error";
}

// First the run's state picks the detail, progress and canPlay, then the block at the end settles
// the title. SuperviseRetry has to come first in the frame: it sets the retryAt from which the
// seconds left are counted.
GameStatus ComputeGameStatus(const AppState& app) {
    GameStatus status;
    status.gameInstalled = FileExists((app.paths.gameFolder + "vantor.exe").c_str());
    bool failed = false;
    const GameUpdater& updater = app.updater;

    // With busy false the home page keeps its buttons, so a player with an installed game can
    // still start it while the server can't be reached.
    const auto failedEnding = [&] {
        failed = true;
        status.busy = false;
        status.titleColour = ColorDim;
        if (status.gameInstalled) {
            status.extra = "You can play the version you have";
            status.canPlay = true;
        } else {
            status.canPlay = false;
        }
    };

    // Comes first because StartUpdateRun starts nothing in a developer build: an idle updater
    // would otherwise read as "Connecting to the server..." for good.
    if (IsDeveloperBuild(app)) {
        status.title = "Developer build";
        if (!status.gameInstalled) status.detail = "A developer build: copy the launcher out of the repo";
        status.canPlay = status.gameInstalled;
    } else if (app.gameInstallCountdown >= 0 || updater.state() == UpdateState::ReadyToInstall) {
        status.busy = true;
        status.canPlay = false;
        status.detail = status.gameInstalled ? "Installing the new version..." : "Installing Vantor...";
    } else {
        switch (updater.state()) {
        case UpdateState::Idle:
        case UpdateState::Connecting:
            // During a retry the old reason stays up and PLAY stays usable until the server
            // answers.
            if (app.retrying) {
                status.detail = app.retryReason + ". Trying again...";
                status.failure = app.retryFailure;
                failedEnding();
            } else {
                status.detail = "Connecting to the server...";
                status.busy = true;
            }
            break;
        case UpdateState::Checking:
            status.busy = true;
            status.detail =
                status.gameInstalled ? "Checking for a new version..." : "Getting ready to install Vantor...";
            status.progress = updater.checkProgress();
            break;
        case UpdateState::Downloading: {
            status.busy = true;
            status.detail = std::string(status.gameInstalled ? "Updating: " : "Downloading Vantor: ") +
                            FormatMegabytes(updater.bytesReceived()) + " / " + FormatMegabytes(updater.downloadTotal());
            // Speed and time left once the download has run long enough to tell.
            const std::optional<double> speed = updater.downloadSpeed();
            const std::optional<double> left = updater.downloadSecondsLeft();
            if (speed && left) {
                // Built before the next line adds the speed to detail, so the shorter text has the
                // time left only.
                status.detailShorter = status.detail + " - " + FormatTimeLeft(*left);
                status.detail += " - " + FormatSpeed(*speed) + " - " + FormatTimeLeft(*left);
            }
            status.progress = updater.downloadProgress();
            break;
        }
        case UpdateState::ReadyToInstall: break;  // Shown as installing above
        case UpdateState::UpToDate:
            status.title = "Up to date";
            status.titleColour = ColorGood;
            status.canPlay = status.gameInstalled;
            break;
        case UpdateState::Failed: {
            // Rounded up, so 9.2 seconds left reads 10 and 0.3 reads 1; the max keeps a time
            // already past at 0.
            const double left = std::ceil(std::max(0.0, app.retryAt - AppNow(app)));
            status.detail = updater.errorText() + ". Trying again in " + std::to_string(static_cast<int>(left)) + " s";
            status.failure = updater.failure();
            failedEnding();
            break;
        }
        }
    }

    // A lost account link counts as a problem even when the game's run went well.
    status.networkProblem = app.linkSupervisor.reconnecting() || failed;
    // The launcher's stages win over all else, then busy, then a problem; a title set above stays
    // only when none applies.
    if (app.launcherStage == LauncherUpdateStage::OfferingUpdate ||
        app.launcherStage == LauncherUpdateStage::UpdatingLauncher) {
        status.busy = true;
        status.networkProblem = false;
        status.title = "Updating";
        status.titleColour = ColorWarn;
    } else if (status.busy) {
        status.title = "Updating";
        status.titleColour = ColorWarn;
    } else if (status.networkProblem) {
        status.title = ProblemTitle(status.failure);
        status.titleColour = ColorBad;
    }
    return status;
}

std::string FittedDetail(const GameStatus& status, float maxWidth, float scale) {
    // A detail exactly maxWidth wide still counts as fitting.
    if (MeasureDotText(status.detail, scale) <= maxWidth) return status.detail;
    if (!status.detailShorter.empty() && MeasureDotText(status.detailShorter, scale) <= maxWidth)
        return status.detailShorter;
    return FitDotLine(status.detail, maxWidth, scale);
}

void DrawProgressView(const GameStatus& status) {
    // Centred on x 380, a width of 720 reaches from 20 to 740.
    if (!status.detail.empty()) DrawDotTextCentered(FittedDetail(status, 720, 1.7f), Vector2{380, 326}, 1.7f, ColorDim);
    // A progress of 0 draws an empty bar; only the default of -1 leaves it out.
    if (status.progress >= 0) ProgressBar(Rectangle{180, 348, 400, 12}, status.progress);
}
