// The launcher's one application state (AppState) and the small types every page shares:
// PageId, StatusLine, LaunchOptions, LauncherUpdateStage. Built on net/, update/, local/, ui/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "build_settings.h"
#include "local/account_file.h"
#include "local/launcher_paths.h"
#include "net/link_supervisor.h"
#include "net/server_link.h"
#include "platform/instance_lock.h"
#include "raylib.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "update/game_updater.h"

struct Clock;

// The launcher's pages; "--page" names in the start-up table (InitialPageFor).
enum class PageId : int {
    HomePage = 0,
    LogInPage = 1,
    VerifyEmailPage = 2,
    SignUpDetailsPage = 3,
    TermsPage = 4,
    PrivacyPage = 5,
    AccountCreatedPage = 6,
    ForgotPasswordPage = 7,
    NewPasswordPage = 8,
    CodeOfConductPage = 9,
};

// Where the launcher's own update stands (launcher_update.h drives it).
enum class LauncherUpdateStage : int {
    CheckingLauncher = 0,  // the run that fetches "launcher.txt" is under way
    OfferingUpdate = 1,    // the home page offers the new launcher; no run is under way
    UpdatingLauncher = 2,  // fetching "VantorLauncher.exe", then replacing and restarting
    UpdatingGame = 3,      // settled: runs keep the game folder up to date
};

// The one line through which requests and replies speak to the player. Its colour is
// ColorDim (neutral, after every page change), ColorGood (success) or ColorBad (failure).
struct StatusLine {
    std::string text;
    Color colour = ColorDim;
};

// The command line, parsed once by ParseCommandLine and read-only afterwards.
struct LaunchOptions {
    std::string serverSetting = BuildSettings::DefaultServerHost;  // "--server" host or host:port
    std::string dirOption;                                         // "--dir": the game folder to use
    std::string screenshotFile;                                    // "--screenshot": save a frame there and exit
    int frameCount = 120;                                          // "--frames": which frame the screenshot is (from 1)
    std::string pageName;                                          // "--page": the first page
    bool launcherUpdated = false;      // "--launcher-updated": this launcher replaced an older one
    std::string passThroughArguments;  // every argument but "--launcher-updated", quoted, for a restart
};

// Everything that lives longer than a frame. Made by start-up (StartUpLauncher), owned by the
// entry function. Default member values are the initial values of a fresh start.
struct AppState {
    // Set-up
    LaunchOptions options;
    InstanceLock instanceLock;  // held while this launcher is its game folder's one
    LauncherPaths paths;
    std::string serverHost;  // from options.serverSetting (SplitServerSetting)
    int serverPort = 27777;
    bool nativeFrame = false;  // the window manager draws the border; else we draw it

    // Objects
    ServerLink link;
    GameUpdater updater;
    double updaterStepSeconds = 0;  // The last frame's updater.step, for the frame log
    bool updaterRunning = false;    // A run was under way at the last frame (ReturnMemoryAfterRuns)
    AccountFile account;

    // Pages
    PageId page = PageId::HomePage;
    StatusLine status;
    TextFieldValue username{"", false, 64};
    TextFieldValue password{"", true, 128};
    TextFieldValue email{"", false, 120};
    TextFieldValue nickname{"", false, 16};
    TextFieldValue code{"", false, 6, true};
    TextFieldValue newPassword{"", true, 128};
    TextFieldValue newPasswordAgain{"", true, 128};
    float documentScroll = 0;
    bool documentReadToEnd = false;
    unsigned acceptedTermsVersion = 0;    // version of the Terms when "I accept" was pressed
    unsigned acceptedPrivacyVersion = 0;  // version of the Privacy Policy likewise

    // Session
    bool keepLoggedIn = true;
    bool signedIn = false;
    bool dontRemember = false;
    bool requestInFlight = false;
    bool autoLogInPending = false;  // set at start-up when the account file holds a token
    bool banned = false;
    std::string banName;
    std::string banReason;
    std::string bannedBy;
    std::int64_t banEnds = 0;  // seconds since 1970; 0 = permanent
    float banScroll = 0;

    // Connection supervision: the reconnect timer, reconnecting and everSecured
    LinkSupervisor linkSupervisor;

    // Launcher update
    LauncherUpdateStage launcherStage = LauncherUpdateStage::CheckingLauncher;
    bool launcherDeclined = false;
    int launcherInstallCountdown = -1;
    int restartCountdown = -1;
    UpdateState lastLoggedUpdaterState = UpdateState::Idle;  // The state whose log line was last considered
    std::vector<std::string> launcherLog;
    std::string launcherError;

    // Game update
    int gameInstallCountdown = -1;
    double retryAt = -1;
    std::string retryReason;
    UpdateFailure retryFailure = UpdateFailure::None;  // what retryReason says, as a value
    bool retrying = false;

    // Window
    bool dragging = false;
    Vector2 dragAnchor{0, 0};
    bool hotLastFrame = false;
    bool quitRequested = false;
    int screenshotFrames = 0;

    // The frame clock for the retry timer; null means raylib's GetTime (tests set a ManualClock).
    Clock* frameClock = nullptr;

    // The event log (LogShownChanges): what it said last
    LinkState loggedLinkState = LinkState::Closed;
    std::string loggedLinkError;
    std::string loggedStatus;
};

// Seconds on the frame clock: app.frameClock when set, else GetTime().
double AppNow(const AppState& app);

// True when this launcher runs inside the developer checkout (no update runs ever happen).
inline bool IsDeveloperBuild(const AppState& app) { return app.paths.isDeveloperBuild; }
