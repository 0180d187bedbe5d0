// Screenshot mode: the frame numbered "--frames" is saved to the "--screenshot" file and the
// loop ends; "--page banned" shows a sample ban notice.

#include "app/screenshot.h"

#include "rlgl.h"

bool ScreenshotStep(AppState& app) {
    if (app.options.screenshotFile.empty()) return false;
    app.screenshotFrames += 1;
    if (app.screenshotFrames < app.options.frameCount) return false;
    // Everything drawn so far must reach the back buffer before it is read.
    rlDrawRenderBatchActive();
    Image image = LoadImageFromScreen();
    ExportImage(image, app.options.screenshotFile.c_str());  // an unsupported extension writes nothing
    UnloadImage(image);
    EndDrawing();
    return true;
}

void SetSampleBan(AppState& app, std::int64_t nowSeconds) {
    app.banned = true;
    app.signedIn = true;
    app.banName = SampleBanName;
    app.banReason = SampleBanReason;
    app.bannedBy = SampleBannedBy;
    app.banEnds = nowSeconds + 1800;
}
