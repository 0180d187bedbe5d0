// Screenshot mode: saves the frame numbered "--frames" to the "--screenshot" file and ends the
// loop; also the sample ban notice shown for "--page banned".
#pragma once

#include <cstdint>

#include "app/app_state.h"

inline constexpr const char* SampleBanName = "Grimbolt";
inline constexpr const char* SampleBanReason = "Slurs in the lobby chat";
inline constexpr const char* SampleBannedBy = "Moderator#4127";

// Step 16 of the frame. True when the picture was taken (EndDrawing done) and the loop must end.
bool ScreenshotStep(AppState& app);

// Fills the ban members with the sample ban that ends 30 minutes after nowSeconds.
void SetSampleBan(AppState& app, std::int64_t nowSeconds);
