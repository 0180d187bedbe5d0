// The launcher's own update: which run each stage starts, the per-frame log of the launcher
// run, the installation and restart countdowns, and the offer and progress views.

#include "app/launcher_update.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/account_actions.h"
#include "app/main_loop.h"
#include "local/launcher_install.h"
#include "ui/text_helpers.h"

namespace {

constexpr int CountdownFrames = 2;  // frames that show "Installing..." before a blocking call
constexpr double MarkerInstallSeconds = 2;
constexpr double LauncherInstallSeconds = 5;
constexpr std::size_t VisibleLogLines = 7;
constexpr const char* LauncherFileName = "VantorLauncher.exe";

int StateOf(const GameUpdater& updater) { return static_cast<int>(updater.state); }

void StartRun(AppState& app, std::vector<std::string> onlyNames, std::vector<std::string> leaveOutNames) {
    app.updater.start(app.serverHost, static_cast<uint16_t>(app.serverPort), app.paths.gameFolder, std::move(onlyNames),
                      std::move(leaveOutNames));
}

// Appends the line for updater state s (at most one); Failed stops the run with its error.
void LogUpdaterState(AppState& app, int s) {
    switch (static_cast<UpdateState>(s)) {
    case UpdateState::Connecting:
        app.launcherLog.push_back("Connecting to " + app.serverHost + ":" + std::to_string(app.serverPort));
        break;
    case UpdateState::Checking: app.launcherLog.push_back("Connected: asking for the newest launcher"); break;
    case UpdateState::Downloading:
        app.launcherLog.push_back("Newest launcher: " + ShortListVersion(app.updater.list.version) + ", " +
                                  FormatMegabytes(app.updater.downloadTotal) + " to download (signed list checked)");
        break;
    case UpdateState::ReadyToInstall:
        app.launcherLog.push_back("Downloaded, every byte checked against the signed list");
        break;
    case UpdateState::UpToDate:
        if (app.lastLoggedUpdaterState != static_cast<int>(UpdateState::ReadyToInstall) && app.restartCountdown == -1) {
            app.launcherLog.push_back("The game's folder already has the newest launcher");
        }
        break;
    case UpdateState::Failed: app.launcherError = app.updater.errorText; break;
    default: break;
    }
    app.lastLoggedUpdaterState = s;
}

void LogLauncherRun(AppState& app) {
    const int s = StateOf(app.updater);
    if (s != app.lastLoggedUpdaterState) {
        // The updater also works in the frame's idle time, so a quick server can take it through
        // more than one state before this step looks again. The states it passed on the way
        // forward still get their lines, in order, so the log tells the whole run.
        const int connecting = static_cast<int>(UpdateState::Connecting);
        const int lastPassed =
            s == static_cast<int>(UpdateState::UpToDate) ? static_cast<int>(UpdateState::Checking) : s - 1;
        if (s > app.lastLoggedUpdaterState && s <= static_cast<int>(UpdateState::UpToDate)) {
            for (int passed = std::max(app.lastLoggedUpdaterState + 1, connecting); passed <= lastPassed; ++passed) {
                LogUpdaterState(app, passed);
            }
        }
        LogUpdaterState(app, s);
    }
    const bool finished =
        s == static_cast<int>(UpdateState::ReadyToInstall) || s == static_cast<int>(UpdateState::UpToDate);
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
    if (StateOf(app.updater) == static_cast<int>(UpdateState::ReadyToInstall) &&
        !app.updater.installStaged(LauncherInstallSeconds)) {
        err = app.updater.errorText;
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

std::string LogLine(const std::string& prefix, const std::string& text) { return ElideFront(prefix + text, 600, 1.4f); }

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
        if (StateOf(app.updater) == static_cast<int>(UpdateState::ReadyToInstall)) {
            app.updater.installStaged(MarkerInstallSeconds);
        }
        if (StateOf(app.updater) == static_cast<int>(UpdateState::UpToDate)) {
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
    std::string newest = ShortListVersion(app.updater.list.version);
    if (app.updater.list.version.empty()) newest = "-";
    const std::string versions = std::string("This launcher: ") + LauncherVersion + "     The newest: " + newest;
    DrawDotTextCentered(versions.c_str(), Vector2{380, 298}, 1.5f, ColorDim);
    if (Button(Rectangle{130, 332, 240, 52}, "Update and restart", true, 2.2f, ColorText)) {
        app.launcherStage = LauncherUpdateStage::UpdatingLauncher;
        app.launcherLog.clear();
        app.launcherError.clear();
        app.lastLoggedUpdaterState = 0;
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
    const int s = StateOf(updater);
    std::string line;
    float fraction = 0;
    if (!app.launcherError.empty()) {
        line = "Stopped";
    } else if (app.restartCountdown >= 0) {
        line = "Restarting...";
        fraction = 1;
    } else if (app.launcherInstallCountdown >= 0 || s == static_cast<int>(UpdateState::ReadyToInstall) ||
               s == static_cast<int>(UpdateState::UpToDate)) {
        line = "Installing...";
        fraction = 1;
    } else if (s == static_cast<int>(UpdateState::Downloading)) {
        fraction = updater.downloadTotal == 0 ? 0.0f
                                              : static_cast<float>(static_cast<double>(updater.bytesReceived) /
                                                                   static_cast<double>(updater.downloadTotal));
        char percent[24];
        std::snprintf(percent, sizeof percent, " (%d%%)", static_cast<int>(fraction * 100));
        line = "Downloading: " + FormatMegabytes(updater.bytesReceived) + " / " +
               FormatMegabytes(updater.downloadTotal) + percent;
    } else if (s == static_cast<int>(UpdateState::Checking)) {
        line = updater.list.version.empty() ? "Waiting for the server's answer..."
                                            : "Checking the signature and the file here...";
        fraction = 0.05f;
    } else {
        line = "Connecting...";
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
        app.lastLoggedUpdaterState = 0;
        StartUpdateRun(app);
    }
    if (Button(Rectangle{390, 418, 240, 44}, "Cancel", true, 2.2f, ColorText)) {
        app.launcherError.clear();
        app.launcherDeclined = true;
        app.launcherStage = LauncherUpdateStage::UpdatingGame;
        StartUpdateRun(app);
    }
}
