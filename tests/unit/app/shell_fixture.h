// A fresh AppState on the recording backend, with a manual frame clock and its own temporary
// game and user folders, for the shell's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "platform/clock.h"
#include "recording.h"
#include "tests/support/game_updater_access.h"
#include "tests/support/server_link_access.h"
#include "tests/support/temp_folder.h"
#include "ui/theme.h"
#include "ui/widgets.h"

inline bool SameColour(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        BeginRecording(WindowWidth, WindowHeight);
        BuildDotFont();
        GetWidgetContext() = WidgetContext{};
        temp = std::make_unique<TempFolder>("shell");
        root = temp->root;
        std::filesystem::create_directories(root / "game");
        std::filesystem::create_directories(root / "user");
        app = std::make_unique<AppState>();
        app->frameClock = &clock;
        app->paths.gameFolder = (root / "game").string() + "/";
        app->paths.userFolder = (root / "user").string() + "/";
        app->paths.launcherFolder = app->paths.gameFolder;
        app->serverHost = "127.0.0.1";
        app->serverPort = 9;  // nobody answers; the updater only ever sits in Connecting
        app->options.serverSetting = "127.0.0.1:9";
        app->launcherStage = LauncherUpdateStage::UpdatingGame;
        // Tests put the updater in a state by hand; an installation must still work in the
        // temporary game folder, never in the current directory.
        GameUpdaterTestAccess(app->updater).useFolder(app->paths.gameFolder);
    }

    void TearDown() override {
        app.reset();
        EndRecording();
        temp.reset();
    }

    std::string GamePath(const std::string& name) const { return app->paths.gameFolder + name; }

    void WriteFile(const std::string& path, const std::string& content) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }

    // Texts recorded since the last BeginDrawing.
    std::vector<std::string> DrawnTexts() const {
        std::vector<std::string> texts;
        for (const DrawCommand& command : RecordedCommands()) {
            if (command.kind == DrawKind::Text) texts.push_back(command.text);
        }
        return texts;
    }

    const DrawCommand* FindText(const std::string& text) const {
        for (const DrawCommand& command : RecordedCommands()) {
            if (command.kind == DrawKind::Text && command.text == text) return &command;
        }
        return nullptr;
    }

    // Draws one frame of a view between the widget frame steps.
    template <typename View>
    void DrawView(View&& view) {
        BeginDrawing();
        BeginWidgetFrame();
        view();
        EndWidgetFrame();
        EndDrawing();
    }

    ManualClock clock;
    std::unique_ptr<TempFolder> temp;
    std::filesystem::path root;
    std::unique_ptr<AppState> app;
};

// Scripts a click at (x, y): the button goes down in one frame and up in the next.
inline void ScriptClick(float x, float y) {
    ScriptedFrame down;
    down.mouse = {x, y};
    down.leftDown = true;
    ScriptFrame(down);
    ScriptedFrame up;
    up.mouse = {x, y};
    ScriptFrame(up);
}
