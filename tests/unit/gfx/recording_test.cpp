// The recording backend: per-frame input semantics from scripted frames, and the draw
// commands (with the current translation) that the drawing calls record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/frame_pacing.h"
#include "gfx/raylib.h"
#include "gfx/recording.h"
#include "gfx/rlgl.h"

namespace {

// Feeds scripted frames to the gfx layer with no window open and checks what its input and drawing
// calls report. A test queues frames with ScriptFrame, and a queued frame has no effect until
// PollScriptedInput, or the EndDrawing of a drawn frame, takes it; pressed and released then
// follow from the change against the frame before. Drawing runs the other way: draw calls add
// entries to the list behind RecordedCommands, which the next BeginDrawing empties. Free functions
// share this state, so the fixture brackets its tests with BeginRecording and EndRecording.
struct Recording : ::testing::Test {
    void SetUp() override { BeginRecording(); }
    void TearDown() override { EndRecording(); }
};

ScriptedFrame Mouse(float x, float y, bool down) {
    ScriptedFrame f;
    f.mouse = {x, y};
    f.leftDown = down;
    return f;
}

// The first list holds the keys that are down during the frame, so a key that stays held must be
// listed again in the next one. Repeats are passed apart because held keys alone can't tell a
// repeat from a steady hold.
ScriptedFrame Keys(std::vector<int> down, std::vector<int> repeated = {}) {
    ScriptedFrame f;
    f.keysDown = std::move(down);
    f.keysRepeated = std::move(repeated);
    return f;
}

TEST_F(Recording, NoInputBeforeTheFirstPoll) {
    ScriptFrame(Mouse(5, 5, true));
    EXPECT_FALSE(IsMouseButtonDown(MOUSE_BUTTON_LEFT));
    EXPECT_EQ(GetMousePosition().x, 0);
    EXPECT_FALSE(WindowShouldClose());
    EXPECT_EQ(GetWindowHandle(), nullptr);
}

TEST_F(Recording, MouseButtonStatesAcrossFrames) {
    struct Step {
        bool down;
        bool pressed, released, isDown;
    };
    const Step steps[] = {
        {false, false, false, false}, {true, true, false, true},  // went down
        {true, false, false, true},                               // held
        {false, false, true, false},                              // let go
        {false, false, false, false},                             // stays up
        {true, true, false, true},
    };
    // All six frames are queued first, and each BeginDrawing and EndDrawing pair below takes the
    // next one. The last step goes down again after two frames up and must count as a new press.
    for (const Step& s : steps) ScriptFrame(Mouse(1, 1, s.down));
    int frame = 0;
    for (const Step& s : steps) {
        BeginDrawing();
        EndDrawing();  // consumes one scripted frame
        SCOPED_TRACE(frame++);
        EXPECT_EQ(IsMouseButtonPressed(MOUSE_BUTTON_LEFT), s.pressed);
        EXPECT_EQ(IsMouseButtonReleased(MOUSE_BUTTON_LEFT), s.released);
        EXPECT_EQ(IsMouseButtonDown(MOUSE_BUTTON_LEFT), s.isDown);
    }
}

TEST_F(Recording, EmptyQueueHoldsStateWithoutNewPresses) {
    ScriptedFrame f = Mouse(40, 50, true);
    f.keysDown = {KEY_ENTER};
    f.chars = {'a'};
    f.wheel = 2;
    ScriptFrame(f);
    PollScriptedInput();
    EXPECT_TRUE(IsMouseButtonPressed(MOUSE_BUTTON_LEFT));
    EXPECT_TRUE(IsKeyPressed(KEY_ENTER));
    EXPECT_EQ(GetMouseWheelMove(), 2);
    // Held buttons, held keys and the position carry over when the queue is empty, while presses,
    // characters and wheel movement last one poll. The 'a' was left unread, so the 0 below also
    // shows that it was discarded.
    PollScriptedInput();  // nothing queued
    EXPECT_TRUE(IsMouseButtonDown(MOUSE_BUTTON_LEFT));
    EXPECT_FALSE(IsMouseButtonPressed(MOUSE_BUTTON_LEFT));
    EXPECT_TRUE(IsKeyDown(KEY_ENTER));
    EXPECT_FALSE(IsKeyPressed(KEY_ENTER));
    EXPECT_EQ(GetCharPressed(), 0);
    EXPECT_EQ(GetMouseWheelMove(), 0);
    EXPECT_EQ(GetMousePosition().x, 40);
    EXPECT_EQ(GetMousePosition().y, 50);
}

TEST_F(Recording, ClickWithinOneFrameIsNotSeen) {
    // Down and up between two polls leaves the button up in both frames.
    ScriptFrame(Mouse(1, 1, false));
    ScriptFrame(Mouse(1, 1, false));
    PollScriptedInput();
    PollScriptedInput();
    EXPECT_FALSE(IsMouseButtonPressed(MOUSE_BUTTON_LEFT));
    EXPECT_FALSE(IsMouseButtonReleased(MOUSE_BUTTON_LEFT));
}

TEST_F(Recording, KeysPressedDownAndRepeat) {
    ScriptFrame(Keys({KEY_BACKSPACE}));
    ScriptFrame(Keys({KEY_BACKSPACE}, {KEY_BACKSPACE}));
    ScriptFrame(Keys({KEY_BACKSPACE}));
    ScriptFrame(Keys({}));
    struct Expect {
        bool pressed, repeat, down;
    };
    // One row per poll: the first frame with the key is a press, the second a repeat but no press,
    // the third a plain hold, and the empty fourth lets go.
    const Expect expect[] = {{true, false, true}, {false, true, true}, {false, false, true}, {false, false, false}};
    for (int i = 0; i < 4; ++i) {
        PollScriptedInput();
        SCOPED_TRACE(i);
        EXPECT_EQ(IsKeyPressed(KEY_BACKSPACE), expect[i].pressed);
        EXPECT_EQ(IsKeyPressedRepeat(KEY_BACKSPACE), expect[i].repeat);
        EXPECT_EQ(IsKeyDown(KEY_BACKSPACE), expect[i].down);
    }
    // Key codes far outside the real keys must simply read as up.
    EXPECT_FALSE(IsKeyDown(-1));
    EXPECT_FALSE(IsKeyPressed(100000));
}

TEST_F(Recording, CharacterQueueKeepsSixteenAndDropsTheUnread) {
    ScriptedFrame f;
    for (int c = 'a'; c < 'a' + 20; ++c) f.chars.push_back(c);
    ScriptFrame(f);
    ScriptedFrame g;
    g.chars = {'x'};
    ScriptFrame(g);
    PollScriptedInput();
    std::string got;
    for (int c; (c = GetCharPressed()) != 0;) got += static_cast<char>(c);
    EXPECT_EQ(got, "abcdefghijklmnop");
    // The four characters past the limit, 'q' to 't', are lost: this poll starts with 'x'.
    // Characters queued as input events differ, since there the surplus waits for the next frame.
    PollScriptedInput();
    EXPECT_EQ(GetCharPressed(), 'x');
    EXPECT_EQ(GetCharPressed(), 0);
    // Unread characters do not survive the next poll.
    ScriptFrame(g);
    PollScriptedInput();
    PollScriptedInput();
    EXPECT_EQ(GetCharPressed(), 0);
}

TEST_F(Recording, WheelLastsOneFrame) {
    ScriptedFrame f;
    f.wheel = -1.5f;
    ScriptFrame(f);
    ScriptFrame(ScriptedFrame{});
    PollScriptedInput();
    EXPECT_EQ(GetMouseWheelMove(), -1.5f);
    PollScriptedInput();
    EXPECT_EQ(GetMouseWheelMove(), 0);
}

TEST_F(Recording, MouseOffsetShiftsTheReportedPosition) {
    ScriptFrame(Mouse(100, 70, false));
    PollScriptedInput();
    // The offset is added when the position is read, so it applies to the mouse position already
    // polled: 70 - 30 gives 40, and clearing it brings back 70 without another poll.
    SetMouseOffset(0, -30);
    EXPECT_EQ(GetMousePosition().x, 100);
    EXPECT_EQ(GetMousePosition().y, 40);
    SetMouseOffset(0, 0);
    EXPECT_EQ(GetMousePosition().y, 70);
}

TEST_F(Recording, CloseRequestClipboardWindowAndTime) {
    ScriptedFrame f;
    f.closeRequested = true;
    ScriptFrame(f);
    EXPECT_FALSE(WindowShouldClose());
    PollScriptedInput();
    EXPECT_TRUE(WindowShouldClose());

    EXPECT_EQ(GetClipboardText(), nullptr);
    SetRecordedClipboard("code 42");
    EXPECT_STREQ(GetClipboardText(), "code 42");
    SetRecordedClipboard(nullptr);
    EXPECT_EQ(GetClipboardText(), nullptr);

    SetWindowPosition(12, -3);
    EXPECT_EQ(GetWindowPosition().x, 12);
    EXPECT_EQ(GetWindowPosition().y, -3);
    MinimizeWindow();
    MinimizeWindow();
    EXPECT_EQ(RecordedMinimizeCount(), 2);

    // Ten frames at 50 per second are 10 * 0.02 = 0.2 seconds. A tolerance of 1e-9 is possible
    // because recorded time advances by the frame length and not with the machine's clock.
    SetTargetFPS(50);
    double t0 = GetTime();
    for (int i = 0; i < 10; ++i) {
        BeginDrawing();
        EndDrawing();
    }
    EXPECT_NEAR(GetTime() - t0, 0.2, 1e-9);
}

TEST_F(Recording, EscapeClosesUnlessTheExitKeyIsCleared) {
    ScriptFrame(Keys({KEY_ESCAPE}));
    PollScriptedInput();
    EXPECT_TRUE(WindowShouldClose());
    // A fresh recording drops the close request that Escape caused above. The exit key must be
    // cleared before the poll that delivers Escape.
    EndRecording();
    BeginRecording();
    SetExitKey(KEY_NULL);
    ScriptFrame(Keys({KEY_ESCAPE}));
    ScriptFrame(Keys({}));
    PollScriptedInput();
    EXPECT_TRUE(IsKeyPressed(KEY_ESCAPE));
    PollScriptedInput();
    EXPECT_FALSE(WindowShouldClose());
}

void RecordDeadline(double deadline, void* user) { static_cast<std::vector<double>*>(user)->push_back(deadline); }

TEST_F(Recording, IdleCallbackIsToldTheFrameIsDue) {
    std::vector<double> deadlines;
    SetFrameIdleCallback(RecordDeadline, &deadlines);
    BeginDrawing();
    EndDrawing();
    // The callback is removed while the vector it was given still exists. The second frame must
    // then add nothing, which is why two frames leave one deadline.
    SetFrameIdleCallback(nullptr, nullptr);
    BeginDrawing();
    EndDrawing();
    ASSERT_EQ(deadlines.size(), 1u);
    EXPECT_LE(deadlines[0], GetTime());
}

TEST(CollisionPointRec, IsHalfOpen) {
    const Rectangle r{10, 20, 5, 4};
    struct Case {
        float x, y;
        bool inside;
    };
    // x runs from 10 up to but not including 15, and y from 20 up to but not including 24, so
    // rectangles that share an edge don't both claim a point on it. By the same rule the empty
    // rectangle below doesn't contain its own corner.
    const Case cases[] = {{10, 20, true},     {14.9f, 23.9f, true}, {15, 20, false}, {10, 24, false},
                          {9.99f, 21, false}, {12, 19.99f, false},  {12, 22, true}};
    for (const Case& c : cases) EXPECT_EQ(CheckCollisionPointRec({c.x, c.y}, r), c.inside) << c.x << "," << c.y;
    EXPECT_FALSE(CheckCollisionPointRec({0, 0}, {0, 0, 0, 0}));
}

TEST_F(Recording, DrawingRecordsCommandsWithTheTranslation) {
    BeginDrawing();
    ClearBackground({27, 27, 27, 255});
    DrawRectangle(1, 2, 3, 4, {1, 1, 1, 255});
    rlPushMatrix();
    // The two translations add up to (5, 30), so the next rectangle moves from (1.5, 2.5) to (6.5,
    // 32.5). Matrix calls record no command themselves.
    rlTranslatef(0, 30, 0);
    rlTranslatef(5, 0, 0);
    DrawRectangleV({1.5f, 2.5f}, {3, 4}, {2, 2, 2, 255});
    DrawRectangleLines(0, 0, 10, 10, {3, 3, 3, 255});
    DrawCircleV({7, 8}, 2.5f, {4, 4, 4, 255});
    DrawRectangleRounded({0, 0, 20, 10}, 0.32f, 8, {5, 5, 5, 255});
    DrawRectangleRoundedLinesEx({0, 0, 20, 10}, 0.32f, 8, 2, {6, 6, 6, 255});
    BeginScissorMode(10, 40, 100, 50);
    RecordText("Log in", 3, 4, 50, 14, 1.4f, {7, 7, 7, 255});
    EndScissorMode();
    rlPopMatrix();
    DrawRectangle(1, 2, 3, 4, {8, 8, 8, 255});
    EndDrawing();

    const std::vector<DrawCommand>& c = RecordedCommands();
    ASSERT_EQ(c.size(), 11u);
    // Flattening the rectangle lets one EXPECT_EQ compare all four floats and print them on
    // failure.
    auto rect = [](const DrawCommand& d) {
        return std::vector<float>{d.rect.x, d.rect.y, d.rect.width, d.rect.height};
    };
    EXPECT_EQ(c[0].kind, DrawKind::Clear);
    EXPECT_EQ(c[0].colour.r, 27);
    EXPECT_EQ(c[1].kind, DrawKind::Rectangle);
    EXPECT_EQ(rect(c[1]), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(rect(c[2]), (std::vector<float>{6.5f, 32.5f, 3, 4}));
    EXPECT_EQ(c[3].kind, DrawKind::RectangleLines);
    EXPECT_EQ(rect(c[3]), (std::vector<float>{5, 30, 10, 10}));
    EXPECT_EQ(c[4].kind, DrawKind::Circle);
    // A circle is recorded with its centre as x and y, 7 + 5 and 8 + 30, and its radius as both
    // width and height.
    EXPECT_EQ(rect(c[4]), (std::vector<float>{12, 38, 2.5f, 2.5f}));
    EXPECT_EQ(c[5].kind, DrawKind::RoundedRectangle);
    EXPECT_EQ(rect(c[5]), (std::vector<float>{5, 30, 20, 10}));
    EXPECT_FLOAT_EQ(c[5].roundness, 0.32f);
    EXPECT_EQ(c[5].segments, 8);
    EXPECT_EQ(c[6].kind, DrawKind::RoundedLines);
    EXPECT_EQ(c[6].lineThick, 2);
    EXPECT_EQ(c[6].colour.r, 6);
    // The scissor is in framebuffer pixels and ignores the translation, as in a window.
    EXPECT_EQ(c[7].kind, DrawKind::ScissorBegin);
    EXPECT_EQ(rect(c[7]), (std::vector<float>{10, 40, 100, 50}));
    EXPECT_EQ(c[8].kind, DrawKind::Text);
    EXPECT_EQ(c[8].text, "Log in");
    EXPECT_EQ(rect(c[8]), (std::vector<float>{8, 34, 50, 14}));
    EXPECT_FLOAT_EQ(c[8].scale, 1.4f);
    EXPECT_EQ(c[9].kind, DrawKind::ScissorEnd);
    EXPECT_EQ(rect(c[10]), (std::vector<float>{1, 2, 3, 4}));  // popped back

    // The next frame starts empty and with no translation.
    rlTranslatef(100, 100, 0);
    BeginDrawing();
    EXPECT_TRUE(RecordedCommands().empty());
    DrawRectangle(1, 1, 1, 1, {0, 0, 0, 255});
    EXPECT_EQ(RecordedCommands()[0].rect.x, 1);
    ClearRecordedCommands();
    EXPECT_TRUE(RecordedCommands().empty());
}

TEST_F(Recording, ScreenReadsBackBlackAndOpaque) {
    Image screen = LoadImageFromScreen();
    ASSERT_NE(screen.data, nullptr);
    // This is the size BeginRecording uses when given none, which makes (759, 559) the last pixel.
    EXPECT_EQ(screen.width, 760);
    EXPECT_EQ(screen.height, 560);
    EXPECT_EQ(screen.format, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8);
    Color c = GetImageColor(screen, 759, 559);
    EXPECT_EQ(c.r, 0);
    EXPECT_EQ(c.a, 255);
    UnloadImage(screen);
}

// A plain TEST, because it has to start with no recording running, which the fixture would
// prevent.
TEST(RecordingModes, TextIsOnlyRecordedWhileRecording) {
    RecordText("x", 0, 0, 1, 1, 1, {0, 0, 0, 255});
    EXPECT_FALSE(IsRecording());
    EXPECT_TRUE(WindowShouldClose());  // no window: a loop has nothing to run
    BeginRecording(320, 200);
    EXPECT_TRUE(IsRecording());
    EXPECT_TRUE(RecordedCommands().empty());
    Image screen = LoadImageFromScreen();
    EXPECT_EQ(screen.width, 320);
    UnloadImage(screen);
    EndRecording();
    EXPECT_FALSE(IsRecording());
}

}  // namespace
