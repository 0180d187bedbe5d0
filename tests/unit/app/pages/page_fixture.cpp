// The page fixture: one recorded frame in the main loop's order for pages.

#include "tests/unit/app/pages/page_fixture.h"

#include <cmath>

#include "app/page_change.h"
#include "ui/theme.h"
#include "ui/widgets.h"

// Draws pages on the recording backend and hands back the draw commands, so tests can check texts
// by place, scale and colour. The input helpers build scripted frames and pass them to Frame,
// which polls the input, draws the page and copies what was recorded. The state in app and the
// widget context carries over between frames, so a press depends on the frame before it. SetUp has
// to run first, as it starts the recording and builds the font.
void PageTest::SetUp() {
    BeginRecording(WindowWidth, WindowHeight);
    BuildDotFont();
    GetWidgetContext() = WidgetContext{};
    // The launcher question is settled and the updater idle: pages are drawn as in normal use.
    app.launcherStage = LauncherUpdateStage::UpdatingGame;
    Frame();  // a first frame with nothing pressed, so the next presses are fresh
}

void PageTest::TearDown() { EndRecording(); }

std::vector<DrawCommand> PageTest::Frame(ScriptedFrame input) {
    // Decided before drawing, because the page can change while it handles the input. Page y 303
    // becomes window y 333 below the 30-pixel title bar.
    const bool shifted = app.page != PageId::HomePage;
    if (shifted) input.mouse.y += PageShift;
    ScriptFrame(input);
    PollScriptedInput();
    BeginDrawing();
    ClearBackground(ColorBackground);
    BeginWidgetFrame();
    DrawPageInWindow(app, status);
    DrawLogOutLink(app, status);
    EndWidgetFrame();
    std::vector<DrawCommand> drawn = RecordedCommands();
    EndDrawing();
    return drawn;
}

std::vector<DrawCommand> PageTest::Click(float x, float y) {
    ScriptedFrame down;
    down.mouse = {x, y};
    down.leftDown = true;
    Frame(down);
    ScriptedFrame up;
    up.mouse = {x, y};
    return Frame(up);
}

std::vector<DrawCommand> PageTest::QuickClick(float x, float y) {
    ScriptedFrame click;
    click.mouse = {x, y};
    click.leftClicked = true;
    return Frame(click);
}

std::vector<DrawCommand> PageTest::Press(int key) {
    // The key is seen up before and after the press, so two calls with the same key give two
    // presses.
    Frame();
    ScriptedFrame pressed;
    pressed.keysDown = {key};
    std::vector<DrawCommand> drawn = Frame(pressed);
    Frame();
    return drawn;
}

void PageTest::Type(const std::string& text) {
    ScriptedFrame typed;
    for (unsigned char c : text) typed.chars.push_back(c);
    Frame(typed);
}

void PageTest::Enter(PageId page) {
    EnterPage(app, page);
    Frame();
}

// The result points into the given list, so that list must stay alive while the result is used.
const DrawCommand* PageTest::FindText(const std::vector<DrawCommand>& commands, const std::string& text) {
    for (const DrawCommand& c : commands) {
        if (c.kind == DrawKind::Text && c.text == text) return &c;
    }
    return nullptr;
}

bool PageTest::HasTextContaining(const std::vector<DrawCommand>& commands, const std::string& part) {
    for (const DrawCommand& c : commands) {
        if (c.kind == DrawKind::Text && c.text.find(part) != std::string::npos) return true;
    }
    return false;
}

bool SameColour(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

void ExpectCentredText(const std::vector<DrawCommand>& commands, const std::string& text, float cx, float cy,
                       float scale, Color colour, float shift) {
    const DrawCommand* found = PageTest::FindText(commands, text);
    // A failed ASSERT leaves just this helper; the calling test goes on.
    ASSERT_NE(found, nullptr) << "not drawn: \"" << text << "\"";
    const float width = MeasureDotText(text, scale);
    // Half pixels round away from zero: cx 380 with a width of 101 gives 329.5, so x is 330.
    EXPECT_FLOAT_EQ(found->rect.x, std::round(cx - width / 2)) << text;
    EXPECT_FLOAT_EQ(found->rect.y, std::round(cy - GetDotFont().baseSize * scale / 2) + shift) << text;
    EXPECT_FLOAT_EQ(found->scale, scale) << text;
    EXPECT_TRUE(SameColour(found->colour, colour))
        << text << ": colour " << int(found->colour.r) << "," << int(found->colour.g) << "," << int(found->colour.b);
}
