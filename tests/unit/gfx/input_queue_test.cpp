// The window's input queue: events that arrive between two frames, taken frame by frame in
// order, so a quick click or key stroke is a press and a release in one frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/gfx_internal.h"
#include "gfx/raylib.h"
#include "gfx/recording.h"

namespace {

// GLFW's action values, as its callbacks deliver them.
constexpr int Release = 0, Press = 1, Repeat = 2;

struct InputQueue : ::testing::Test {
    void SetUp() override { BeginRecording(); }
    void TearDown() override { EndRecording(); }
    static void Button(int action) { GfxQueueInputEvent({GfxInputEvent::Kind::Button, MOUSE_BUTTON_LEFT, action}); }
    static void Key(int key, int action) { GfxQueueInputEvent({GfxInputEvent::Kind::Key, key, action}); }
    static void Char(char c) { GfxQueueInputEvent({GfxInputEvent::Kind::Char, c, 0}); }
    static void Frame() {
        GfxBeginInputFrame();
        GfxTakeQueuedInput();
    }
    static std::string Chars() {
        std::string typed;
        for (int c; (c = GetCharPressed()) != 0;) typed += static_cast<char>(c);
        return typed;
    }
};

struct ButtonSeen {
    bool pressed, released, down;
};

void ExpectButton(ButtonSeen seen) {
    EXPECT_EQ(IsMouseButtonPressed(MOUSE_BUTTON_LEFT), seen.pressed);
    EXPECT_EQ(IsMouseButtonReleased(MOUSE_BUTTON_LEFT), seen.released);
    EXPECT_EQ(IsMouseButtonDown(MOUSE_BUTTON_LEFT), seen.down);
}

TEST_F(InputQueue, ButtonEventsBetweenFramesAreTakenInOrder) {
    struct Case {
        const char* name;
        std::vector<int> actions;        // queued before the first frame
        std::vector<ButtonSeen> frames;  // what the frames after it see
    };
    const Case cases[] = {
        {"a quick click is a press and a release in one frame",
         {Press, Release},
         {{true, true, false}, {false, false, false}}},
        {"a held press", {Press}, {{true, false, true}, {false, false, true}}},
        {"a double click spans two frames",
         {Press, Release, Press, Release},
         {{true, true, false}, {true, true, false}, {false, false, false}}},
        {"press, release and press again: the second press waits",
         {Press, Release, Press},
         {{true, true, false}, {true, false, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GfxResetInput();
        for (int action : c.actions) Button(action);
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            SCOPED_TRACE(i);
            Frame();
            ExpectButton(c.frames[i]);
        }
    }
}

TEST_F(InputQueue, KeyStrokesAndCharactersKeepTheirOrder) {
    // Typing "hello" at full speed, then Enter, all before one frame: the doubled "l" waits, and
    // so does everything after it, so no frame sees Enter before the text in front of it.
    for (const char* p = "hello"; *p != '\0'; ++p) {
        Key(*p - 'a' + 'A', Press);
        Char(*p);
        Key(*p - 'a' + 'A', Release);
    }
    Key(KEY_ENTER, Press);
    Key(KEY_ENTER, Release);
    Frame();
    EXPECT_EQ(Chars(), "hel");
    EXPECT_FALSE(IsKeyPressed(KEY_ENTER));
    Frame();
    EXPECT_EQ(Chars(), "lo");
    EXPECT_TRUE(IsKeyPressed(KEY_ENTER));
    EXPECT_FALSE(IsKeyDown(KEY_ENTER));
    Frame();
    EXPECT_EQ(Chars(), "");
    EXPECT_FALSE(IsKeyPressed(KEY_ENTER));
}

TEST_F(InputQueue, RepeatsAreNoPressesAndCharactersPastSixteenWait) {
    Key(KEY_BACKSPACE, Press);
    Frame();
    EXPECT_TRUE(IsKeyPressed(KEY_BACKSPACE));
    Key(KEY_BACKSPACE, Repeat);
    Frame();
    EXPECT_FALSE(IsKeyPressed(KEY_BACKSPACE));
    EXPECT_TRUE(IsKeyPressedRepeat(KEY_BACKSPACE));
    EXPECT_TRUE(IsKeyDown(KEY_BACKSPACE));

    const std::string text = "abcdefghijklmnopqrst";  // 20 characters
    for (char c : text) Char(c);
    Frame();
    EXPECT_EQ(Chars(), text.substr(0, 16));
    Frame();
    EXPECT_EQ(Chars(), text.substr(16));
}

TEST_F(InputQueue, ScriptedQuickClickAndKeyStroke) {
    ScriptedFrame f;
    f.leftClicked = true;
    f.keysTapped = {KEY_ENTER};
    ScriptFrame(f);
    ScriptFrame(ScriptedFrame{});
    PollScriptedInput();
    ExpectButton({true, true, false});
    EXPECT_TRUE(IsKeyPressed(KEY_ENTER));
    EXPECT_FALSE(IsKeyDown(KEY_ENTER));
    PollScriptedInput();
    ExpectButton({false, false, false});
    EXPECT_FALSE(IsKeyPressed(KEY_ENTER));
}

}  // namespace
