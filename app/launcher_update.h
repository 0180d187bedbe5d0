// The launcher's own update: the stage machine, the update run for each stage, the per-frame
// log, installation and restart, and the home page's offer and progress views.
#pragma once

#include <string>

#include "app/app_state.h"
#include "build_settings.h"

inline constexpr const char* LauncherVersion = BuildSettings::LauncherVersion;  // the version shown to the player

// The list's version cut before its first " (" (all of it when it has none).
std::string ShortListVersion(const std::string& version);

// Starts the GameUpdater run for app.launcherStage; nothing in a developer build or while
// the update is being offered.
void StartUpdateRun(AppState& app);

// Step 3 of the frame: the marker decision, the launcher run's log, the installation and the
// restart countdowns. True when the launcher restarted and the main loop must end now.
bool LauncherStageStep(AppState& app);

// Home page view while the stage is OfferingUpdate: the offer with "Update and restart"/"Cancel".
void DrawLauncherOffer(AppState& app);

// Home page view while the stage is UpdatingLauncher: progress, the last 7 log lines, and on
// an error "Try again" and "Cancel".
void DrawLauncherProgress(AppState& app);
