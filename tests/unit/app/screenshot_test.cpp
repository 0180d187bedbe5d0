// Screenshot mode: which frame is saved, and that the loop then ends.

#include <filesystem>

#include "app/screenshot.h"
#include "shell_fixture.h"

// Calls ScreenshotStep inside drawn frames and checks which frame is written to the temporary
// folder and when the step returns true to end the loop. The counter in app->screenshotFrames runs
// on from call to call.
class ScreenshotTest : public ShellTest {};

TEST_F(ScreenshotTest, TheFrameNamedByFramesIsSaved) {
    struct Case {
        int frames, savedAt;
    };
    // A frame count below 1 acts as 1, so 0 and -4 both save the first frame.
    for (const Case c : {Case{3, 3}, Case{1, 1}, Case{0, 1}, Case{-4, 1}}) {
        const std::string file = (root / ("shot" + std::to_string(c.frames + 10) + ".png")).string();
        app->options.screenshotFile = file;
        app->options.frameCount = c.frames;
        // The cases share one app, so the count must start again.
        app->screenshotFrames = 0;
        int savedAt = 0;
        for (int frame = 1; frame <= 5 && savedAt == 0; ++frame) {
            BeginDrawing();
            if (ScreenshotStep(*app))
                savedAt = frame;
            else
                EndDrawing();
        }
        EXPECT_EQ(savedAt, c.savedAt) << c.frames;
        EXPECT_TRUE(std::filesystem::exists(file)) << c.frames;
    }
}

TEST_F(ScreenshotTest, NoFileNameNoScreenshot) {
    app->options.frameCount = 1;
    for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(ScreenshotStep(*app));
    EXPECT_EQ(app->screenshotFrames, 0);
}

TEST_F(ScreenshotTest, AnUnsupportedExtensionWritesNothingButStillEnds) {
    const std::string file = (root / "shot.xyz").string();
    app->options.screenshotFile = file;
    app->options.frameCount = 1;
    BeginDrawing();
    // Returning true even though nothing was written lets the loop end.
    EXPECT_TRUE(ScreenshotStep(*app));
    EXPECT_FALSE(std::filesystem::exists(file));
}
