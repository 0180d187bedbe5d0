// The recording backend: with no window, raylib calls append draw commands to a list and
// input comes from a per-frame script. Widget and page tests draw a frame and assert on it.
#pragma once

#include <string>
#include <vector>

#include "raylib.h"

enum class DrawKind {
    Clear,             // ClearBackground: colour
    Rectangle,         // DrawRectangle / DrawRectangleV: rect, colour
    RectangleLines,    // DrawRectangleLines: rect, colour
    RoundedRectangle,  // DrawRectangleRounded: rect, colour, roundness, segments
    RoundedLines,      // DrawRectangleRoundedLinesEx: rect, colour, roundness, segments, lineThick
    Circle,            // DrawCircleV: rect = {centre x, centre y, radius, radius}, colour
    ScissorBegin,      // BeginScissorMode: rect, in framebuffer pixels (the translation does not apply)
    ScissorEnd,        // EndScissorMode
    Text,              // RecordText: text, rect = {x, y, measured width, height}, scale, colour
};

struct DrawCommand {
    DrawKind kind = DrawKind::Rectangle;
    Rectangle rect{};  // after the current rlTranslatef offset
    Color colour{};
    std::string text;     // Text only
    float scale = 0;      // Text only
    float roundness = 0;  // rounded shapes only
    int segments = 0;     // rounded shapes only
    float lineThick = 0;  // RoundedLines only
};

// Input for one frame of the script. Keys and buttons are the state during that frame.
struct ScriptedFrame {
    Vector2 mouse{0, 0};
    bool leftDown = false;
    bool leftClicked = false;       // the left button went down and up again before this frame
    std::vector<int> keysDown;      // keys held during the frame (pressed = down now, up before)
    std::vector<int> keysTapped;    // keys pressed and released again before this frame (a quick stroke)
    std::vector<int> keysRepeated;  // keys with an OS auto-repeat event before this frame
    std::vector<int> chars;         // code points typed before this frame
    float wheel = 0;
    bool closeRequested = false;  // a system close request (WindowShouldClose); stays set once made,
                                  // and pressing the exit key (Escape unless SetExitKey(KEY_NULL)) is one too
};

// Starts recording mode: no window; GetFontDefault, drawing and input work without a display.
// The screen is width x height; GetWindowHandle returns nullptr; LoadImageFromScreen is black
// (alpha 255). EndDrawing never sleeps; GetTime advances by the target frame time (1/60 s when
// none is set) at each EndDrawing; an idle callback is called with a deadline that is already due.
void BeginRecording(int width = 760, int height = 560);
void EndRecording();  // Leaves recording mode and frees its state
bool IsRecording();

// Queues input frames. Each EndDrawing (and each PollScriptedInput) consumes one; when the
// queue is empty the last frame's state is held, with no new presses, characters or wheel.
void ScriptFrame(const ScriptedFrame& frame);
void PollScriptedInput();                     // Applies the next scripted frame without drawing
void SetRecordedClipboard(const char* text);  // What GetClipboardText returns (nullptr allowed)

const std::vector<DrawCommand>& RecordedCommands();  // Commands since the last BeginDrawing
void ClearRecordedCommands();

// Dot text is drawn as one rectangle per lit dot; the text layer also records the string it drew
// so tests can find it. In window mode this does nothing.
void RecordText(const char* text, float x, float y, float width, float height, float scale, Color colour);

// The recorded window position (SetWindowPosition / GetWindowPosition) and minimise calls.
int RecordedMinimizeCount();
