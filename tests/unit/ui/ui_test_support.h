// Shared fixture of the presentation tests: the recording backend with the dot font built,
// a fresh widget context, one-frame runs with scripted input and filters over the commands.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gfx/recording.h"
#include "ui/theme.h"
#include "ui/widgets.h"

inline bool SameColour(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// Rectangles and circles: what dots, cells and fills are drawn as.
inline bool IsShape(const DrawCommand& c) { return c.kind == DrawKind::Rectangle || c.kind == DrawKind::Circle; }

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        BeginRecording(WindowWidth, WindowHeight);
        BuildDotFont();
        GetWidgetContext() = WidgetContext{};
    }
    void TearDown() override { EndRecording(); }

    // Draws one frame with the given input, widget frame steps included, and returns its commands.
    std::vector<DrawCommand> Frame(const ScriptedFrame& input, const std::function<void()>& draw) {
        ScriptFrame(input);
        PollScriptedInput();
        BeginDrawing();
        BeginWidgetFrame();
        draw();
        EndWidgetFrame();
        std::vector<DrawCommand> commands = RecordedCommands();
        EndDrawing();
        return commands;
    }

    // Draws without input or widget steps and returns the commands.
    static std::vector<DrawCommand> Draw(const std::function<void()>& draw) {
        BeginDrawing();
        draw();
        std::vector<DrawCommand> commands = RecordedCommands();
        ClearRecordedCommands();
        return commands;
    }

    static ScriptedFrame MouseAt(float x, float y, bool down = false) {
        ScriptedFrame f;
        f.mouse = {x, y};
        f.leftDown = down;
        return f;
    }

    static std::vector<DrawCommand> Shapes(const std::vector<DrawCommand>& commands) {
        std::vector<DrawCommand> out;
        for (const DrawCommand& c : commands)
            if (IsShape(c)) out.push_back(c);
        return out;
    }

    static std::vector<std::string> Texts(const std::vector<DrawCommand>& commands) {
        std::vector<std::string> out;
        for (const DrawCommand& c : commands)
            if (c.kind == DrawKind::Text) out.push_back(c.text);
        return out;
    }

    static int CountColour(const std::vector<DrawCommand>& commands, Color colour) {
        int n = 0;
        for (const DrawCommand& c : commands)
            if (IsShape(c) && SameColour(c.colour, colour)) ++n;
        return n;
    }

    static int DotCount(const std::string& text) {
        int n = 0;
        for (unsigned char byte : text) n += static_cast<int>(FindDotGlyph(byte).dots.size() / 2);
        return n;
    }
};
