// The main loop's side of the game update: installing a finished run, retrying a failed one,
// restarting after a reconnection, this frame's GameStatus and the progress view.
#pragma once

#include <string>

#include "app/app_state.h"

// What the player reads about the game update in this frame; computed afresh every frame.
struct GameStatus {
    bool gameInstalled = false;  // game folder + "vantor.exe" exists
    std::string title;           // footer label ("Up to date", "Updating", "Network error"); may be empty
    Color titleColour = ColorDim;
    std::string detail;           // one line under the home page's content, or above the bar
    std::string extra;            // a second, smaller line
    bool busy = false;            // the home page shows the progress view instead of its buttons
    bool canPlay = false;         // PLAY is enabled
    bool networkProblem = false;  // detail in ColorBad; the footer names the problem (ProblemTitle)
    float progress = -1;          // 0..1 for the progress bar; -1 draws no bar
    // While downloading: the detail without the speed, for where the whole detail is too wide.
    std::string detailShorter;
    // Why the run the detail line tells of failed (the retry's reason while it retries); None
    // when it tells of no failure.
    UpdateFailure failure = UpdateFailure::None;
};

// The detail line as wide as maxWidth allows at scale: the whole detail, else detailShorter,
// else the detail cut to fit.
std::string FittedDetail(const GameStatus& status, float maxWidth, float scale);

// The footer's label for a failed run, by what failed: "Disk error", "Verification error",
// "Files in use", or "Network error" (also for a lost link, where no run failed).
const char* ProblemTitle(UpdateFailure failure);

// Step 5 of the frame: installs a finished game run one frame after it became ready.
void SuperviseInstall(AppState& app);

// After SuperviseInstall: once a run (the launcher's or the game's) has ended, the memory its
// download freed goes back to the system, so the launcher at rest holds no more than before.
void ReturnMemoryAfterRuns(AppState& app);

// Inside the supervisor step: a finished game run is started again when the link came back.
void RestartAfterReconnect(AppState& app);

// First half of step 8: arms the 10-second retry of a failed run and fires it.
void SuperviseRetry(AppState& app);

// Second half of step 8: this frame's GameStatus.
GameStatus ComputeGameStatus(const AppState& app);

// The home page's view while status.busy: the detail line and, when progress >= 0, the bar.
void DrawProgressView(const GameStatus& status);
