// The launcher's own update: which run each stage starts, the per-frame log of the launcher
// run, the installation and restart countdowns, and the offer and progress views.

#include "app/launcher_update.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/account_actions.h"
#include "local/launcher_install.h"
#include "ui/text_helpers.h"

namespace {

constexpr int CountdownFrames = 2;  // frames that show "Installing..." before a blocking call
constexpr double MarkerInstallSeconds = 2;
constexpr double LauncherInstallSeconds = 5;
constexpr std::size_t VisibleLogLines = 7;
constexpr const char* LauncherFileName = "VantorLauncher.exe";

// How far along a run's way forward s stands: a run passes Connecting, Checking, Downloading
// and ReadyToInstall in this order and ends up to date; Failed stands past all of them.
int WayForward(UpdateState s) {
    switch (s) {
    case UpdateState::Idle: return 0;
    case UpdateState::Connecting: return 1;
    case UpdateState::Checking: return 2;
    case UpdateState::Downloading: return 3;
    case UpdateState::ReadyToInstall: return 4;
    case UpdateState::UpToDate: return 5;
    case UpdateState::Failed: return 6;
    }
    return 0;
}

// The states a run passed on its way forward to s, in order, s itself left out. A run that
// ends up to date without installing went there straight from the check.
std::vector<UpdateState> StatesPassedBefore(UpdateState s) {
    switch (s) {
    case UpdateState::Idle:
    case UpdateState::Connecting:
    case UpdateState::Failed: return {};
    case UpdateState::Checking: return {UpdateState::Connecting};
    case UpdateState::Downloading: return {UpdateState::Connecting, UpdateState::Checking};
    case UpdateState::ReadyToInstall: return {UpdateState::Connecting, UpdateState::Checking, UpdateState::Downloading};
    case UpdateState::UpToDate: return {UpdateState::Connecting, UpdateState::Checking};
    }
    return {};
}

void StartRun(AppState& app, std::vector<std::string> onlyNames, std::vector<std::string> leaveOutNames) {
    app.updater.start(app.serverHost, static_cast<uint16_t>(app.serverPort), app.paths.gameFolder, std::move(onlyNames),
                      std::move(leaveOutNames));
}

// Appends the line for updater state s (at most one); Failed stops the run with its error.
void LogUpdaterState(AppState& app, UpdateState s) {
    switch (s) {
    case UpdateState::Connecting:
        app.launcherLog.push_back("Connecting to " + app.serverHost + ":" + std::to_string(app.serverPort));
        break;
    case UpdateState::Checking: app.launcherLog.push_back("Connected: asking for the newest launcher"); break;
    case UpdateState::Downloading:
        app.launcherLog.push_back("Newest launcher: " + ShortListVersion(app.updater.list().version) + ", " +
                                  FormatMegabytes(app.updater.downloadTotal()) + " to download (signed list checked)");
        break;
    case UpdateState::ReadyToInstall:
        app.launcherLog.push_back("Downloaded, every byte checked against the signed list");
        break;
    case UpdateState::UpToDate:
        if (app.lastLoggedUpdaterState != UpdateState::ReadyToInstall && app.restartCountdown == -1) {
            app.launcherLog.push_back("The game's folder already has the newest launcher");
        }
        break;
    case UpdateState::Failed: app.launcherError = app.updater.errorText(); break;
    case UpdateState::Idle: break;
    }
    app.lastLoggedUpdaterState = s;
}

void LogLauncherRun(AppState& app) {
    const UpdateState s = app.updater.state();
    if (s != app.lastLoggedUpdaterState) {
        // The updater also works in the frame's idle time, so a quick server can take it through
        // more than one state before this step looks again. The states it passed on the way
        // forward still get their lines, in order, so the log tells the whole run.
        for (UpdateState passed : StatesPassedBefore(s)) {
            if (WayForward(passed) > WayForward(app.lastLoggedUpdaterState)) LogUpdaterState(app, passed);
        }
        LogUpdaterState(app, s);
    }
    bool finished = false;
    switch (s) {
    case UpdateState::ReadyToInstall:
    case UpdateState::UpToDate: finished = true; break;
    case UpdateState::Idle:
    case UpdateState::Connecting:
    case UpdateState::Checking:
    case UpdateState::Downloading:
    case UpdateState::Failed: break;
    }
    if (finished && app.launcherInstallCountdown == -1 && app.restartCountdown == -1) {
        app.launcherInstallCountdown = CountdownFrames;
        app.launcherLog.push_back("Installing the new launcher...");
    }
}

void RunInstallCountdown(AppState& app) {
    if (app.launcherInstallCountdown > 0) {
        --app.launcherInstallCountdown;
        return;
    }
    if (app.launcherInstallCountdown != 0) return;
    std::string err;
    // installStaged refuses outside ReadyToInstall: a run that found the launcher current has
    // nothing staged, and InstallLauncher takes the copy already in the game folder.
    if (app.updater.state() == UpdateState::ReadyToInstall && !app.updater.installStaged(LauncherInstallSeconds)) {
        err = app.updater.errorText();
    }
    if (err.empty())
        err = InstallLauncher(app.paths.launcherExePath, app.paths.gameFolder + LauncherFileName, app.paths.gameFolder);
    if (err.empty()) {
        app.launcherLog.push_back("Installed: " + app.paths.launcherExePath);
        app.launcherLog.push_back("Restarting the launcher...");
        app.restartCountdown = CountdownFrames;
    } else {
        app.launcherError = err;
    }
    app.launcherInstallCountdown = -1;
}

// True when the new launcher was started and this one must end now.
bool RunRestartCountdown(AppState& app) {
    if (app.restartCountdown > 0) {
        --app.restartCountdown;
        return false;
    }
    if (app.restartCountdown != 0) return false;
    if (RestartLauncher(app)) return true;
    app.restartCountdown = -1;
    app.launcherError = "The new launcher is installed but didn't start: open Vantor again";
    return false;
}

// A log line that would pass the right edge has its path shortened in the middle, so both what
// happened (at its start) and the file's name (at the path's end) stay readable.
std::string LogLine(const std::string& prefix, const std::string& text) { return FitDotLine(prefix + text, 600, 1.4f); }

}  // namespace

std::string ShortListVersion(const std::string& version) {
    const std::size_t cut = version.find(" (");
    return cut == std::string::npos ? version : version.substr(0, cut);
}

void StartUpdateRun(AppState& app) {
    if (IsDeveloperBuild(app)) return;
    switch (app.launcherStage) {
    case LauncherUpdateStage::CheckingLauncher: StartRun(app, {"launcher.txt"}, {}); break;
    case LauncherUpdateStage::OfferingUpdate: break;
    case LauncherUpdateStage::UpdatingLauncher: StartRun(app, {LauncherFileName}, {}); break;
    case LauncherUpdateStage::UpdatingGame:
        if (app.launcherDeclined)
            StartRun(app, {}, {LauncherFileName});
        else
            StartRun(app, {}, {});
        break;
    }
}

bool LauncherStageStep(AppState& app) {
    if (app.launcherStage == LauncherUpdateStage::CheckingLauncher) {
        if (app.updater.state() == UpdateState::ReadyToInstall) app.updater.installStaged(MarkerInstallSeconds);
        if (app.updater.state() == UpdateState::UpToDate) {
            if (IsNewerLauncherAvailable(app.paths.gameFolder)) {
                app.launcherStage = LauncherUpdateStage::OfferingUpdate;
            } else {
                app.launcherStage = LauncherUpdateStage::UpdatingGame;
                StartUpdateRun(app);
            }
        }
    }
    if (app.launcherStage == LauncherUpdateStage::UpdatingLauncher && app.launcherError.empty()) LogLauncherRun(app);
    RunInstallCountdown(app);
    return RunRestartCountdown(app);
}

void DrawLauncherOffer(AppState& app) {
    DrawDotTextCentered("A new launcher is available", Vector2{380, 262}, 3, ColorText);
    std::string newest = ShortListVersion(app.updater.list().version);
    if (app.updater.list().version.empty()) newest = "-";
    const std::string versions = std::string("This launcher: ") + LauncherVersion + "     The newest: " + newest;
    DrawDotTextCentered(FitDotLine(versions, 720, 1.5f), Vector2{380, 298}, 1.5f, ColorDim);
    if (Button(Rectangle{130, 332, 240, 52}, "Update and restart", true, 2.2f, ColorText)) {
        app.launcherStage = LauncherUpdateStage::UpdatingLauncher;
        app.launcherLog.clear();
        app.launcherError.clear();
        app.lastLoggedUpdaterState = UpdateState::Idle;
        StartUpdateRun(app);
    }
    if (Button(Rectangle{390, 332, 240, 52}, "Cancel", true, 2.4f, ColorText)) {
        app.launcherDeclined = true;
        app.launcherStage = LauncherUpdateStage::UpdatingGame;
        StartUpdateRun(app);
    }
    DrawDotTextCentered("Cancel: the game still updates, the launcher asks again next time", Vector2{380, 404}, 1.3f,
                        ColorDim);
}

void DrawLauncherProgress(AppState& app) {
    DrawDotTextCentered("Updating the launcher", Vector2{380, 184}, 2.6f, ColorText);
    const GameUpdater& updater = app.updater;
    std::string line = "Connecting...";
    float fraction = 0;
    if (!app.launcherError.empty()) {
        line = "Stopped";
    } else if (app.restartCountdown >= 0) {
        line = "Restarting...";
        fraction = 1;
    } else if (app.launcherInstallCountdown >= 0) {
        line = "Installing...";
        fraction = 1;
    } else {
        switch (updater.state()) {
        case UpdateState::ReadyToInstall:
        case UpdateState::UpToDate:
            line = "Installing...";
            fraction = 1;
            break;
        case UpdateState::Downloading: {
            fraction = updater.downloadProgress();
            char percent[24];
            std::snprintf(percent, sizeof percent, " (%d%%)", static_cast<int>(fraction * 100));
            line = "Downloading: " + FormatMegabytes(updater.bytesReceived()) + " / " +
                   FormatMegabytes(updater.downloadTotal()) + percent;
            break;
        }
        case UpdateState::Checking:
            line = updater.list().version.empty() ? "Waiting for the server's answer..."
                                                  : "Checking the signature and the file here...";
            fraction = 0.05f;
            break;
        case UpdateState::Idle:
        case UpdateState::Connecting:
        case UpdateState::Failed: break;
        }
    }
    ProgressBar(Rectangle{160, 206, 440, 12}, fraction);
    DrawDotTextCentered(line.c_str(), Vector2{380, 234}, 1.6f, app.launcherError.empty() ? ColorText : ColorBad);

    const std::size_t count = app.launcherLog.size();
    const std::size_t first = count > VisibleLogLines ? count - VisibleLogLines : 0;
    float y = 258;
    for (std::size_t i = first; i < count; ++i, y += 19) {
        DrawDotText(LogLine("+ ", app.launcherLog[i]).c_str(), Vector2{80, y}, 1.4f, ColorDim);
    }
    if (app.launcherError.empty()) return;
    DrawDotText(LogLine("x ", app.launcherError).c_str(), Vector2{80, y}, 1.4f, ColorBad);
    if (Button(Rectangle{130, 418, 240, 44}, "Try again", true, 2.2f, ColorText)) {
        app.launcherError.clear();
        app.launcherLog.clear();
        app.lastLoggedUpdaterState = UpdateState::Idle;
        StartUpdateRun(app);
    }
    if (Button(Rectangle{390, 418, 240, 44}, "Cancel", true, 2.2f, ColorText)) {
        app.launcherError.clear();
        app.launcherDeclined = true;
        app.launcherStage = LauncherUpdateStage::UpdatingGame;
        StartUpdateRun(app);
    }
}
