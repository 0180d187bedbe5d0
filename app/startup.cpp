// Start-up: the window in its order, the folders and long-lived objects, the initial state and
// the first page; and the entry function that runs start-up, the main loop and the shutdown.

#include "app/startup.h"

#include <ctime>
#include <memory>

#include "app/account_actions.h"
#include "app/launcher_update.h"
#include "app/main_loop.h"
#include "app/page_change.h"
#include "app/screenshot.h"
#include "gfx/frame_pacing.h"
#include "local/account_file.h"
#include "net/secure_channel.h"
#include "platform/clock.h"
#include "platform/instance_lock.h"
#include "platform/window_frame.h"
#include "update/old_files.h"

namespace {

// How long a launcher that restarted itself waits for the one that started it to end and let
// go of the game folder.
constexpr double RestartLockWait = 15.0;
// How long a later launcher waits for a holder that has only just started to show its window.
constexpr double ComeForwardWait = 5.0;

// One launcher per game folder: true when another launcher holds this one's folder, after it
// was asked to bring its window to the front. The screenshot mode draws pages beside a running
// launcher and takes no lock; where no lock can be made (a read-only folder) the launcher runs
// without one.
bool AnotherLauncherHasTheFolder(AppState& app) {
    if (!app.options.screenshotFile.empty()) return false;
    const std::string folder = ResolveLauncherPaths(app.options.dirOption).userFolder;
    const double wait = app.options.launcherUpdated ? RestartLockWait : 0.0;
    if (app.instanceLock.acquire(folder, wait) != InstanceLock::Result::HeldByAnother) return false;
    AskInstanceToComeForward(folder, ComeForwardWait);
    return true;
}

// Hands the frame's idle time to the updater, so downloads are not limited to one service a
// frame. The deadline is on the frame clock; the updater's pump wants the monotonic clock.
void PumpUpdaterWhileIdle(double deadline, void* user) {
    constexpr double SafetyMargin = 0.001;
    auto* app = static_cast<AppState*>(user);
    const double left = deadline - GetTime() - SafetyMargin;
    if (left > 0) app->updater.pumpUntil(MonotonicSeconds() + left);
}

}  // namespace

void SetUpWindow(AppState& app) {
    SetConfigFlags(FLAG_MSAA_4X_HINT | FLAG_WINDOW_UNDECORATED);
    SetTraceLogLevel(LOG_WARNING);
    InitWindow(WindowWidth, WindowHeight, "Vantor - Launcher");
    ConfigureOpenWindow(app);
}

void ConfigureOpenWindow(AppState& app) {
    app.nativeFrame = StyleWindowFrame(GetWindowHandle(), 52, 52, 52);
    SetTargetFPS(60);
    SetExitKey(KEY_NULL);  // Escape is "back" on the pages, never "close"
    BuildDotFont();
    ensureSodium();
}

void ApplyInitialState(AppState& app) {
    app.autoLogInPending = !app.account.token.empty();
    app.status = StatusLine{};
    const PageId page = InitialPageFor(app.options.pageName);
    if (page != PageId::HomePage) {
        EnterPage(app, page);
    } else {
        app.page = PageId::HomePage;
        if (app.options.pageName == "banned") SetSampleBan(app, static_cast<std::int64_t>(std::time(nullptr)));
    }
    if (app.options.launcherUpdated) {
        SetStatus(app, "The launcher was updated", ColorGood);
    }
}

void StartUpLauncher(AppState& app, const LaunchOptions& options) {
    app.options = options;
    const ServerAddress address = SplitServerSetting(options.serverSetting);
    app.serverHost = address.host;
    app.serverPort = address.port;

    app.paths = ResolveLauncherPaths(options.dirOption);
    cleanUpOldFiles(app.paths.gameFolder);
    app.launcherStage =
        IsDeveloperBuild(app) ? LauncherUpdateStage::UpdatingGame : LauncherUpdateStage::CheckingLauncher;
    app.launcherDeclined = false;
    StartUpdateRun(app);
    app.link.knownServers.setRecordFile(app.paths.launcherDataFolder + KnownServersFileName);
    app.link.open(app.serverHost, static_cast<uint16_t>(app.serverPort), options.serverSetting);
    app.account = ReadAccountFile(app.paths.userFolder + AccountFileName);
    ApplyInitialState(app);
}

int RunLauncher(int argc, const char* const* argv) {
    const LaunchOptions options = ParseCommandLine(argc, argv);
    // AppState holds the link and the updater, which are neither copied nor moved.
    auto app = std::make_unique<AppState>();
    app->options = options;
    if (AnotherLauncherHasTheFolder(*app)) return 0;
    SetUpWindow(*app);
    app->instanceLock.publishWindow(GetWindowHandle());
    StartUpLauncher(*app, options);
    SetFrameIdleCallback(PumpUpdaterWhileIdle, app.get());
    RunMainLoop(*app);
    SetFrameIdleCallback(nullptr, nullptr);
    ShutDownLauncher(*app);
    app.reset();  // the updater closes its own connection as it goes
    return 0;
}
