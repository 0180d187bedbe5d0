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
#include "platform/window_frame.h"
#include "update/old_files.h"

namespace {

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
    SetUpWindow(*app);
    StartUpLauncher(*app, options);
    SetFrameIdleCallback(PumpUpdaterWhileIdle, app.get());
    RunMainLoop(*app);
    SetFrameIdleCallback(nullptr, nullptr);
    ShutDownLauncher(*app);
    app.reset();  // the updater closes its own connection as it goes
    return 0;
}
