// Start-up: the command line, the server setting, the window in its order, the long-lived
// objects and the initial AppState with its first page. Runs once, before the main loop.
#pragma once

#include <string>

#include "app/app_state.h"

// Host and port of a server setting.
struct ServerAddress {
    std::string host;
    int port = 27777;
};

// Parses the arguments after the program's own path (argv[0] is skipped). Never fails:
// unknown arguments and options without a value are ignored.
LaunchOptions ParseCommandLine(int argc, const char* const* argv);

// Splits "host" or "host:port" at its last colon; a missing or bad port (not 1..65535) is 27777.
ServerAddress SplitServerSetting(const std::string& setting);

// The page a "--page" name starts on; "banned" and unknown names give HomePage.
PageId InitialPageFor(const std::string& pageName);

// Opens and styles the window in its order (flags, log level, size and title, frame styling,
// 60 fps, no exit key), builds the dot font and starts libsodium. Sets app.nativeFrame.
void SetUpWindow(AppState& app);

// The part of SetUpWindow after InitWindow: frame styling, 60 fps, no exit key, the dot font
// and libsodium.
void ConfigureOpenWindow(AppState& app);

// Everything after the window: paths, old-file clean-up, the updater and its first run, the
// link and its first attempt, the account file, the initial values and the first page.
void StartUpLauncher(AppState& app, const LaunchOptions& options);

// Gives the members their start values that depend on what was loaded (the token log-in,
// the first page with its document requests, the sample ban, the updated-launcher notice).
void ApplyInitialState(AppState& app);

// The entry function: start-up, the main loop, shutdown. Returns the process exit code (0).
int RunLauncher(int argc, const char* const* argv);
