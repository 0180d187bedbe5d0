// The widgets on the recording backend: field editing, focus and Tab, click semantics, the
// check box, progress cells, the scroll box and the title-bar buttons.
#include <cmath>
#include <string>

#include "ui/text_helpers.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui_test_support.h"

namespace {

// Runs the widgets through scripted frames and checks their results, the values they edit and the
// commands they draw. Frame feeds the input, runs the widget frame steps around the lambda and
// returns the commands. Clicks and key presses are changes between two frames, so a click takes a
// frame with the button down and then one with it up, and a key needs a frame without it before it
// counts as pressed again. Focus, the hot flag, the field count and the content offset live in the
// shared widget context, which is reset before each test; editing tests set the focused id first.
constexpr Rectangle FieldBounds{200, 130, 360, 34};

class WidgetTest : public UiTest {
protected:
    // One frame with field 1 drawn and focused unless focus says otherwise.
    std::vector<DrawCommand> FieldFrame(TextFieldValue& value, ScriptedFrame input, bool* enter = nullptr) {
        return Frame(input, [&] {
            // The field has id 1, so it takes input only while FocusedFieldId is 1. Its result,
            // true when Enter is pressed in the focused field, is handed out only if the caller
            // asked for it.
            const bool pressed = TextField(FieldBounds, "Username", value, 1);
            if (enter) *enter = pressed;
        });
    }
    // Lists the keys held during the frame; a key missing here counts as released. Repeat events
    // are a separate list, so a held key alone does not repeat.
    static ScriptedFrame Keys(std::vector<int> down, std::vector<int> repeated = {}) {
        ScriptedFrame f;
        f.keysDown = std::move(down);
        f.keysRepeated = std::move(repeated);
        return f;
    }
    static ScriptedFrame Chars(std::vector<int> chars) {
        ScriptedFrame f;
        f.chars = std::move(chars);
        return f;
    }
    // The text the field drew inside its box (the label is drawn above it).
    static std::string ShownText(const std::vector<DrawCommand>& commands, float fieldTop = FieldBounds.y) {
        // The label is recorded above the field's top and the content below it, so the first text
        // under that edge is the content. An empty result can mean that no text was drawn.
        for (const DrawCommand& c : commands)
            if (c.kind == DrawKind::Text && c.rect.y > fieldTop) return c.text;
        return "";
    }
};

TEST_F(WidgetTest, TypingStopsAtMaxLengthAndKeepsOnlyPrintableAscii) {
    GetWidgetContext().FocusedFieldId = 1;
    // The members are the text, whether it is masked and the maximum length. With 5 of 6 bytes
    // used, f still fits while g and h are dropped.
    TextFieldValue value{"abcde", false, 6};
    FieldFrame(value, Chars({'f', 'g', 'h'}));
    EXPECT_EQ(value.text, "abcdef");

    SetRecordedClipboard("0123456789");
    // The field is already full, so a paste neither adds to the text nor replaces it.
    FieldFrame(value, Keys({KEY_LEFT_CONTROL, KEY_V}));
    EXPECT_EQ(value.text, "abcdef");

    TextFieldValue other{"", false, 64};
    // 31 and 127 lie just outside the printable range and the space, 32, is its first member. 0xE9
    // and 0x263A are whole characters beyond ASCII and are dropped, not cut down to a byte.
    FieldFrame(other, Chars({0xE9, 'a', 0x263A, 31, 127, 'b', ' '}));
    EXPECT_EQ(other.text, "ab ");
}

TEST_F(WidgetTest, PasteDropsControlBytesAndStopsAtMaxLength) {
    GetWidgetContext().FocusedFieldId = 1;
    TextFieldValue value{"", false, 8};
    // Without the line break, the tab and the two bytes of the accented letter, "abcdefgh-ij"
    // remains, and its first 8 bytes fill the field. Dropped bytes do not use up the length.
    SetRecordedClipboard("ab\ncd\tef\xC3\xA9gh-ij");
    FieldFrame(value, Keys({KEY_RIGHT_CONTROL, KEY_V}));
    EXPECT_EQ(value.text, "abcdefgh");

    // V without Control, or Control held since an earlier frame without a new V, pastes nothing.
    TextFieldValue plain{"", false, 8};
    FieldFrame(plain, Keys({KEY_V}));
    EXPECT_EQ(plain.text, "");
    FieldFrame(plain, Keys({KEY_LEFT_CONTROL}));
    FieldFrame(plain, Keys({KEY_LEFT_CONTROL}));
    EXPECT_EQ(plain.text, "");

    // An empty or missing clipboard changes nothing.
    SetRecordedClipboard(nullptr);
    FieldFrame(plain, Keys({}));
    // V is newly pressed with Control held, so the paste really runs, this time with no clipboard
    // text.
    FieldFrame(plain, Keys({KEY_LEFT_CONTROL, KEY_V}));
    EXPECT_EQ(plain.text, "");
}

TEST_F(WidgetTest, ACodeFieldPastesOnlyLettersAndDigits) {
    GetWidgetContext().FocusedFieldId = 1;
    struct Case {
        const char* clipboard;
        const char* kept;
    };
    // The filter comes before the length limit: " 731248" has 7 bytes, but the space goes first,
    // so the last digit still fits into 6. "Code: ab-12-cd" becomes "Codeab12cd" and is then cut
    // to "Codeab".
    for (const Case c : {Case{" 731248", "731248"}, Case{"7312 48\r\n", "731248"}, Case{"Code: ab-12-cd", "Codeab"},
                         Case{"\t\n", ""}}) {
        TextFieldValue code{"", false, 6, true};
        SetRecordedClipboard(c.clipboard);
        // The keys stay held from the previous case; this frame releases V so that the next one
        // counts as a new press.
        FieldFrame(code, Keys({}));
        FieldFrame(code, Keys({KEY_LEFT_CONTROL, KEY_V}));
        EXPECT_EQ(code.text, c.kept) << c.clipboard;
    }
    // Typing is not filtered: the field takes any printable character, as before.
    TextFieldValue code{"", false, 6, true};
    // The fourth member of the value limits pasting only, so a typed space and hyphen stay.
    FieldFrame(code, Chars({' ', '-'}));
    EXPECT_EQ(code.text, " -");
}

TEST_F(WidgetTest, BackspaceRemovesOneBytePerPressOrRepeat) {
    GetWidgetContext().FocusedFieldId = 1;
    TextFieldValue value{"abcdef", false, 64};
    FieldFrame(value, Keys({KEY_BACKSPACE}, {KEY_BACKSPACE}));  // pressed and repeated: still one
    EXPECT_EQ(value.text, "abcde");
    FieldFrame(value, Keys({KEY_BACKSPACE}));  // held without a repeat event
    EXPECT_EQ(value.text, "abcde");
    // The key has been down since the first frame, so only the repeat event removes a byte here,
    // once per frame.
    FieldFrame(value, Keys({KEY_BACKSPACE}, {KEY_BACKSPACE}));
    FieldFrame(value, Keys({KEY_BACKSPACE}, {KEY_BACKSPACE}));
    EXPECT_EQ(value.text, "abc");

    TextFieldValue empty{"", false, 64};
    // Releases Backspace, so the next frame is a real press on an empty text.
    FieldFrame(empty, Keys({}));
    FieldFrame(empty, Keys({KEY_BACKSPACE}));
    EXPECT_EQ(empty.text, "");
}

TEST_F(WidgetTest, OnlyTheFocusedFieldEdits) {
    GetWidgetContext().FocusedFieldId = 2;
    TextFieldValue first{"", false, 64}, second{"", false, 64};
    // Each flag starts with the opposite of its expected result, so a call that returned the wrong
    // value would show.
    bool enter1 = true, enter2 = false;
    // The character and Enter arrive in the same frame: the focused field has to take the
    // character and report Enter at once.
    ScriptedFrame input = Chars({'x'});
    input.keysDown = {KEY_ENTER};
    Frame(input, [&] {
        enter1 = TextField(Rectangle{10, 30, 200, 30}, "A", first, 1);
        enter2 = TextField(Rectangle{10, 90, 200, 30}, "B", second, 2);
    });
    EXPECT_EQ(first.text, "");
    EXPECT_EQ(second.text, "x");
    EXPECT_FALSE(enter1);
    EXPECT_TRUE(enter2);
}

TEST_F(WidgetTest, MaskedTextShowsAsterisksTrimmedFromTheLeft) {
    TextFieldValue value{"secret123456", true, 128};
    auto commands = FieldFrame(value, Keys({}));  // not focused: no caret
    EXPECT_EQ(ShownText(commands), std::string(12, '*'));

    TextFieldValue narrow{std::string(60, 'W'), false, 128};
    // The field keeps 22 of its 120 pixels free, which leaves 98 for the text.
    commands = Frame(Keys({}), [&] { TextField(Rectangle{0, 40, 120, 34}, "", narrow, 1); });
    std::string shown = ShownText(commands, 40);
    ASSERT_FALSE(shown.empty());
    EXPECT_LT(shown.size(), 60u);
    EXPECT_LE(MeasureDotText(shown, 2), 120 - 22);
    // Together with the line above this shows the longest possible tail: it fits, and one more
    // letter would not.
    EXPECT_GT(MeasureDotText("W" + shown, 2), 120 - 22);

    TextFieldValue maskedNarrow{std::string(60, 'a'), true, 128};
    commands = Frame(Keys({}), [&] { TextField(Rectangle{0, 40, 120, 34}, "", maskedNarrow, 1); });
    shown = ShownText(commands, 40);
    EXPECT_EQ(shown, std::string(shown.size(), '*'));
    EXPECT_LE(MeasureDotText(shown, 2), 120 - 22);
    EXPECT_GT(MeasureDotText("*" + shown, 2), 120 - 22);

    // A value the page set with a line break is measured by its widest line, as it is drawn.
    TextFieldValue twoLines{"WWWWWW\nWWWWWW", false, 128};
    // Makes sure of the condition the case rests on: the widest line fits the 98 pixels. Measured
    // as one long line the text would be wider and would lose its beginning.
    ASSERT_LE(MeasureDotText(twoLines.text, 2), 120 - 22);
    commands = Frame(Keys({}), [&] { TextField(Rectangle{0, 40, 120, 34}, "", twoLines, 1); });
    EXPECT_EQ(ShownText(commands, 40), twoLines.text);
}

TEST_F(WidgetTest, CaretBlinksOnceASecondWhileFocused) {
    GetWidgetContext().FocusedFieldId = 1;
    TextFieldValue value{"ab", false, 64};
    // The recording clock advances 1/60 s per frame: shown for half a second, hidden for the next.
    std::string pattern;
    // 120 frames are two seconds, four half-second phases of 30 frames. Each frame is noted as v
    // when the caret follows the text and as a dot otherwise.
    for (int frame = 0; frame < 120; ++frame) pattern += ShownText(FieldFrame(value, Keys({}))) == "ab_" ? 'v' : '.';
    // The phases change near frames 30, 60 and 90. The ranges leave out the frames next to each
    // change, where rounding in the summed clock could decide either way.
    EXPECT_EQ(pattern.substr(0, 29), std::string(29, 'v'));
    EXPECT_EQ(pattern.substr(31, 28), std::string(28, '.'));
    EXPECT_EQ(pattern.substr(61, 28), std::string(28, 'v'));
    EXPECT_EQ(pattern.substr(91, 28), std::string(28, '.'));
}

TEST_F(WidgetTest, PressOnAFieldFocusesItAndOutlinesItGreen) {
    GetWidgetContext().FocusedFieldId = 1;
    TextFieldValue a{"", false, 64}, b{"", false, 64};
    auto two = [&] {
        TextField(Rectangle{10, 30, 200, 30}, "A", a, 1);
        TextField(Rectangle{10, 90, 200, 30}, "B", b, 2);
    };
    Frame(MouseAt(20, 100, false), two);
    EXPECT_EQ(GetWidgetContext().FocusedFieldId, 1);  // hovering does not focus
    // The hot flag tells that the pointer is over a widget; hovering sets it even though the focus
    // stays where it was.
    EXPECT_TRUE(GetWidgetContext().WidgetHotThisFrame);
    const auto pressed = Frame(MouseAt(20, 100, true), two);
    EXPECT_EQ(GetWidgetContext().FocusedFieldId, 2);
    // The green outline belongs to the same frame as the press, not to the one after.
    EXPECT_GT(CountColour(pressed, ColorGood), 0);
    Frame(MouseAt(500, 500, false), two);  // released elsewhere: still focused
    EXPECT_EQ(GetWidgetContext().FocusedFieldId, 2);
    Frame(MouseAt(500, 500, true), two);  // a press on empty space keeps the focus
    EXPECT_EQ(GetWidgetContext().FocusedFieldId, 2);
    // The flag is worked out anew in each frame, so it is false again once the pointer is over
    // empty space.
    EXPECT_FALSE(GetWidgetContext().WidgetHotThisFrame);
}

TEST_F(WidgetTest, TabCyclesThroughTheFieldsOfTheLastFrame) {
    TextFieldValue values[4];
    auto fields = [&] {
        for (int id = 1; id <= 4; ++id) TextField(Rectangle{10, 60.0f * id, 200, 30}, "", values[id - 1], id);
    };
    GetWidgetContext().FocusedFieldId = 3;
    // A frame without Tab comes first because Tab needs the number of fields counted in the frame
    // before.
    Frame(Keys({}), fields);
    EXPECT_EQ(GetWidgetContext().FieldCountLastFrame, 4);
    Frame(Keys({KEY_TAB}), fields);
    EXPECT_EQ(GetWidgetContext().FocusedFieldId, 4);
    // Releases Tab, so the next frame is a new press. From 4, the last of four fields, the focus
    // then wraps round to 1.
    Frame(Keys({}), fields);
    Frame(Keys({KEY_TAB}), fields);
    EXPECT_EQ(GetWidgetContext().FocusedFieldId, 1);
    Frame(Keys({KEY_TAB}), fields);  // held, not pressed again
    EXPECT_EQ(GetWidgetContext().FocusedFieldId, 1);

    // 0 means that no field has the focus, and Tab does not give it to one.
    GetWidgetContext().FocusedFieldId = 0;
    Frame(Keys({}), fields);
    Frame(Keys({KEY_TAB}), fields);
    EXPECT_EQ(GetWidgetContext().FocusedFieldId, 0);

    // Ids need not be contiguous: an unused id takes focus for one press.
    TextFieldValue x, y;
    auto gappy = [&] {
        TextField(Rectangle{10, 60, 200, 30}, "", x, 1);
        TextField(Rectangle{10, 120, 200, 30}, "", y, 3);
    };
    GetWidgetContext().FocusedFieldId = 1;
    Frame(Keys({}), gappy);
    Frame(Keys({KEY_TAB}), gappy);
    // Tab moves the number on and does not look at which ids were drawn. With two fields counted,
    // 1 becomes 2, although the second field has id 3.
    EXPECT_EQ(GetWidgetContext().FocusedFieldId, 2);
}

// Where each widget puts its texts and outlines, at which scale and in which colour.
TEST_F(WidgetTest, TextsAndOutlinesSitWhereTheyBelong) {
    // Returns the first record with exactly this text. A missing one is reported as a non-fatal
    // failure and an empty command is returned, because a fatal assertion cannot be used in a
    // function that returns a value.
    auto text = [](const std::vector<DrawCommand>& commands, const std::string& wanted) {
        for (const DrawCommand& c : commands)
            if (c.kind == DrawKind::Text && c.text == wanted) return c;
        ADD_FAILURE() << "no text " << wanted;
        return DrawCommand{};
    };
    // Outline dots of radius 1 are 2-pixel squares; text dots at these scales are smaller.
    auto outlineDots = [](const std::vector<DrawCommand>& commands, Color colour) {
        int n = 0;
        for (const DrawCommand& c : commands)
            if (c.kind == DrawKind::Rectangle && c.rect.width == 2 && SameColour(c.colour, colour)) ++n;
        return n;
    };
    auto expectText = [](const DrawCommand& c, float x, float y, float scale, Color colour) {
        EXPECT_FLOAT_EQ(c.rect.x, x) << c.text;
        EXPECT_FLOAT_EQ(c.rect.y, y) << c.text;
        EXPECT_FLOAT_EQ(c.scale, scale) << c.text;
        EXPECT_TRUE(SameColour(c.colour, colour)) << c.text;
    };

    TextFieldValue value{"abc", false, 64};
    auto field = [&] { TextField(FieldBounds, "Username", value, 1); };
    // The pointer is outside the field and the field has no focus, so the idle colours are
    // expected.
    auto commands = Frame(MouseAt(10, 10), field);
    // The label sits 17 pixels above the field's top; the content starts 8 to the right of its
    // corner and 10 below it.
    expectText(text(commands, "Username"), 200, 113, 1.5f, ColorDim);
    expectText(text(commands, "abc"), 208, 140, 2, ColorText);
    int fills = 0;
    for (const DrawCommand& c : commands)
        if (c.kind == DrawKind::Rectangle && SameColour(c.colour, ColorFieldFill) && c.rect.x == 200 &&
            c.rect.y == 130 && c.rect.width == 360 && c.rect.height == 34)
            ++fills;
    EXPECT_EQ(fills, 1);
    // 360 / 3 gives 120 gaps and 121 dots. 34 / 3 is 11.33, rounded to 11 gaps and 12 dots, so the
    // whole outline has 266.
    EXPECT_EQ(outlineDots(commands, ColorDim), 2 * 121 + 2 * 12);  // 360 x 34, spacing 3
    commands = Frame(MouseAt(300, 140), field);
    // Hovering without a press changes the outline from dim to the text colour; green is kept for
    // the focused field.
    EXPECT_EQ(outlineDots(commands, ColorText), 2 * 121 + 2 * 12);

    bool checked = false;
    commands = Frame(MouseAt(10, 10), [&] { CheckBox(200, 246, "Keep me logged in", checked); });
    expectText(text(commands, "Keep me logged in"), 226, 250, 1.6f, ColorDim);
    EXPECT_EQ(outlineDots(commands, ColorDim), 4 * 6);  // 16 x 16, spacing 3: n = 5
    commands = Frame(MouseAt(205, 250), [&] { CheckBox(200, 246, "Keep me logged in", checked); });
    expectText(text(commands, "Keep me logged in"), 226, 250, 1.6f, ColorText);

    commands = Frame(MouseAt(10, 10), [&] { Button(Rectangle{200, 286, 360, 46}, "Log in", true, 2.6f, ColorText); });
    // The label is centred on the button: 200 + 180 = 380 across and 286 + 23 = 309 down, less 13,
    // half of its 10 cells at scale 2.6. Both coordinates are rounded to whole pixels.
    expectText(text(commands, "Log in"), std::round(380 - MeasureDotText("Log in", 2.6f) / 2), std::round(309 - 13),
               2.6f, ColorText);

    commands = Frame(MouseAt(10, 10), [&] { LinkButton(380, 480, "< Back"); });
    // The y given to a link is its middle: 480 less 8, half of 10 cells at scale 1.6.
    expectText(text(commands, "< Back"), std::round(380 - MeasureDotText("< Back", 1.6f) / 2), 472, 1.6f, ColorDim);

    // The bar takes no input, so plain Draw is enough. With a fraction of 0 only the outline is
    // left: 111 dots along each long side and 4 along each short one at spacing 4.
    commands = Draw([] { ProgressBar(Rectangle{160, 206, 440, 12}, 0); });
    EXPECT_EQ(outlineDots(commands, ColorDim), 111 + 4 + 111 + 4);
}

TEST_F(WidgetTest, ButtonClicksOnReleaseOverItWhereverThePressBegan) {
    const Rectangle bounds{200, 286, 360, 46};
    bool clicked = false;
    // The flag is overwritten in every frame, so it holds the result of the latest one alone. A
    // click is the button going up while the pointer is over the bounds; where it went down plays
    // no part.
    auto button = [&] { clicked = Button(bounds, "Log in", true, 2.6f, ColorText); };

    Frame(MouseAt(300, 300, true), button);
    EXPECT_FALSE(clicked);
    Frame(MouseAt(300, 300, false), button);
    EXPECT_TRUE(clicked);

    Frame(MouseAt(10, 10, true), button);  // pressed elsewhere, released over it
    Frame(MouseAt(300, 300, false), button);
    EXPECT_TRUE(clicked);

    Frame(MouseAt(300, 300, true), button);  // pressed on it, released elsewhere
    Frame(MouseAt(10, 10, false), button);
    EXPECT_FALSE(clicked);
}

TEST_F(WidgetTest, ButtonLooks) {
    const Rectangle bounds{200, 286, 360, 46};
    const Color given{200, 100, 50, 255};
    const auto idle = Frame(MouseAt(10, 10), [&] { Button(bounds, "Go", true, 2.6f, given); });
    EXPECT_GT(CountColour(idle, given), 0);
    EXPECT_EQ(CountColour(idle, ColorGood), 0);
    EXPECT_FALSE(GetWidgetContext().WidgetHotThisFrame);

    const auto hovered = Frame(MouseAt(300, 300), [&] { Button(bounds, "Go", true, 2.6f, given); });
    // Nothing in the passed colour may remain: label and outline both turn green under the
    // pointer.
    EXPECT_EQ(CountColour(hovered, given), 0);
    EXPECT_GT(CountColour(hovered, ColorGood), 0);
    // The highlight is one translucent rectangle, so it counts exactly once.
    EXPECT_EQ(CountColour(hovered, Color{255, 255, 255, 18}), 1);
    EXPECT_TRUE(GetWidgetContext().WidgetHotThisFrame);
}

TEST_F(WidgetTest, DisabledButtonIsGreyAndNeverClicks) {
    const Rectangle bounds{200, 286, 360, 46};
    // Starts as true, so the check below holds only if the button itself returned false.
    bool clicked = true;
    Frame(MouseAt(300, 300, true), [&] { clicked = Button(bounds, "Log in", false, 2.6f, ColorText); });
    const auto released =
        Frame(MouseAt(300, 300, false), [&] { clicked = Button(bounds, "Log in", false, 2.6f, ColorText); });
    EXPECT_FALSE(clicked);
    EXPECT_FALSE(GetWidgetContext().WidgetHotThisFrame);
    // The colour passed in is ignored while the button is disabled; everything takes the dim
    // colour, even under the pointer.
    EXPECT_EQ(CountColour(released, ColorText), 0);
    EXPECT_EQ(CountColour(released, ColorGood), 0);
    EXPECT_GT(CountColour(released, ColorDim), 0);
}

TEST_F(WidgetTest, LinkButtonHitAreaAndClick) {
    // The area that reacts reaches 6 pixels past the text on both sides and from 471 to 489, 9
    // pixels either way from the given y.
    const float tw = MeasureDotText("< Back", 1.6f);
    bool clicked = false;
    auto link = [&] { clicked = LinkButton(380, 480, "< Back"); };
    const auto hovered = Frame(MouseAt(380 - tw / 2 - 6, 471, true), link);  // top-left corner is inside
    EXPECT_TRUE(GetWidgetContext().WidgetHotThisFrame);
    EXPECT_GT(CountColour(hovered, ColorGood), 0);
    Frame(MouseAt(380 - tw / 2 - 6, 471, false), link);
    EXPECT_TRUE(clicked);
    // The top and left edges belong to the area and the bottom edge does not, so two areas that
    // touch vertically would not share a row.
    Frame(MouseAt(380, 489, true), link);  // the bottom edge is outside
    const auto outside = Frame(MouseAt(380, 489, false), link);
    EXPECT_FALSE(clicked);
    EXPECT_EQ(CountColour(outside, ColorGood), 0);
    EXPECT_GT(CountColour(outside, ColorDim), 0);
}

TEST_F(WidgetTest, CheckBoxTogglesOnAClickOnBoxOrLabel) {
    bool checked = false;
    auto box = [&] { CheckBox(200, 246, "Keep me logged in", checked); };
    Frame(MouseAt(205, 250, true), box);
    EXPECT_FALSE(checked);  // the press alone does nothing
    Frame(MouseAt(205, 250, false), box);
    EXPECT_TRUE(checked);

    // The label starts at 226, so this is one pixel inside its right end; the box and the whole
    // label react as one area.
    const float labelX = 226 + MeasureDotText("Keep me logged in", 1.6f) - 1;
    Frame(MouseAt(labelX, 260, true), box);
    Frame(MouseAt(labelX, 260, false), box);
    EXPECT_FALSE(checked);
    // The button is already up, so a further frame in the same place does not toggle again. An
    // unchecked box shows no green, even under the pointer.
    EXPECT_EQ(CountColour(Frame(MouseAt(labelX, 260, false), box), ColorGood), 0);

    checked = true;
    const auto ticked = Frame(MouseAt(10, 10), box);
    ASSERT_EQ(CountColour(ticked, ColorGood), 1);
    for (const DrawCommand& c : ticked) {
        // The tick is a single filled square, the only green shape, so its place and size can be
        // checked directly.
        if (c.kind == DrawKind::Rectangle && SameColour(c.colour, ColorGood)) {
            EXPECT_EQ(c.rect.x, 204);
            EXPECT_EQ(c.rect.y, 252);
            EXPECT_EQ(c.rect.width, 8);
        }
    }
    EXPECT_GT(CountColour(ticked, ColorDim), 0);
    EXPECT_FALSE(GetWidgetContext().WidgetHotThisFrame);
}

TEST_F(WidgetTest, ProgressBarFillsRoundedCells) {
    struct Case {
        float width, fraction;
        // The filled cells are the fraction times the cells that fit, rounded: 0.01 x 65 = 0.65
        // fills one and 0.007 x 65 = 0.455 fills none. Fractions outside 0 to 1 are clamped, so -2
        // fills none and 7 all 72. NAN counts as 0, and a bar 4 pixels wide has no room for a
        // cell.
        int filled;
    } cases[] = {
        {440, 1, 72}, {400, 1, 65},  {440, 0.5f, 36}, {440, 0, 0},      {440, -2, 0},
        {440, 7, 72}, {440, NAN, 0}, {400, 0.01f, 1}, {400, 0.007f, 0}, {4, 1, 0},
    };
    for (const Case& c : cases) {
        const auto commands = Draw([&] { ProgressBar(Rectangle{160.7f, 500, c.width, 12}, c.fraction); });
        std::vector<DrawCommand> cells;
        for (const DrawCommand& d : commands)
            if (d.kind == DrawKind::Rectangle && SameColour(d.colour, ColorGood)) cells.push_back(d);
        // Fatal, as the position checks below depend on the number of cells.
        ASSERT_EQ(static_cast<int>(cells.size()), c.filled) << c.width << " " << c.fraction;
        if (!cells.empty()) {
            EXPECT_EQ(cells[0].rect.x, 165);  // 160.7 + 5, truncated
            EXPECT_EQ(cells[0].rect.y, 504);
            EXPECT_EQ(cells[0].rect.width, 3);
            EXPECT_EQ(cells[0].rect.height, 4);
            // Cells are 6 pixels apart. The remainder keeps the index valid when only one cell is
            // filled: it then picks cell 0 at 165 again.
            EXPECT_EQ(cells[1 % cells.size()].rect.x, cells.size() > 1 ? 171 : 165);
        }
    }
}

class ScrollBoxTest : public UiTest {
protected:
    static constexpr Rectangle Box{40, 92, 680, 340};
    // Each line ends in a line break, so the text closes with an empty line that counts towards
    // the wrapped height.
    static std::string LongText(int lines) {
        std::string text;
        for (int i = 0; i < lines; ++i) text += "Line " + std::to_string(i) + " of the document\n";
        return text;
    }
    bool Run(const std::string& text, float& scroll, ScriptedFrame input, std::vector<DrawCommand>* out = nullptr) {
        bool atEnd = false;
        // The box changes the offset through the reference, by the wheel or by clamping, and
        // returns whether the end of the text has been reached.
        auto commands = Frame(input, [&] { atEnd = ScrollTextBox(Box, text, scroll, 1.6f); });
        if (out) *out = commands;
        return atEnd;
    }
    static int IndicatorSquares(const std::vector<DrawCommand>& commands) {
        int n = 0;
        // The indicator is a column of dim squares, and the size of 3 by 3 sets them apart from
        // other dim shapes in the box.
        for (const DrawCommand& c : commands)
            if (c.kind == DrawKind::Rectangle && SameColour(c.colour, ColorDim) && c.rect.width == 3 &&
                c.rect.height == 3)
                ++n;
        return n;
    }
    static float MaxScroll(const std::string& text) {
        // The text wraps at 28 pixels less than the box width, and 16 pixels of the height are
        // margin, so 324 are visible. Sixty lines plus the empty last one, if none wraps, are 61 x
        // 19.2 = 1171.2 high, which leaves 847.2 to scroll.
        return MeasureWrappedDotTextHeight(text, Box.width - 28, 1.6f) - (Box.height - 16);
    }
};

TEST_F(ScrollBoxTest, TextThatFitsIsReadAtOnceWithoutIndicator) {
    // An offset left over from a longer text has to go back to 0, since nothing can be scrolled
    // here.
    float scroll = 25;
    std::vector<DrawCommand> commands;
    EXPECT_TRUE(Run("A short text.", scroll, MouseAt(0, 0), &commands));
    EXPECT_EQ(scroll, 0);
    EXPECT_EQ(IndicatorSquares(commands), 0);
    const auto texts = Texts(commands);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "A short text.");
}

TEST_F(ScrollBoxTest, WheelScrollsFortyPixelsANotchAndClamps) {
    const std::string text = LongText(60);
    float scroll = 0;
    EXPECT_FALSE(Run(text, scroll, MouseAt(0, 0)));
    // The pointer is at the window's corner, outside the box, so the box does not report itself as
    // hot.
    EXPECT_FALSE(GetWidgetContext().WidgetHotThisFrame);

    ScriptedFrame wheel = MouseAt(100, 200);
    wheel.wheel = -1;  // towards the user: down the text
    EXPECT_FALSE(Run(text, scroll, wheel));
    EXPECT_FLOAT_EQ(scroll, 40);
    EXPECT_TRUE(GetWidgetContext().WidgetHotThisFrame);

    ScriptedFrame outside = MouseAt(10, 10);
    outside.wheel = -3;
    Run(text, scroll, outside);
    // The wheel counts only while the pointer is over the box, so the offset stays at 40.
    EXPECT_FLOAT_EQ(scroll, 40);

    // Five notches up would be 40 - 200 = -160, which is clamped to the top.
    wheel.wheel = 5;
    Run(text, scroll, wheel);
    EXPECT_FLOAT_EQ(scroll, 0);

    wheel.wheel = -1000;
    std::vector<DrawCommand> commands;
    EXPECT_TRUE(Run(text, scroll, wheel, &commands));
    EXPECT_FLOAT_EQ(scroll, MaxScroll(text));
    EXPECT_GT(IndicatorSquares(commands), 0);

    scroll = MaxScroll(text) - 1.9f;  // within 2 pixels of the end counts as read
    EXPECT_TRUE(Run(text, scroll, MouseAt(0, 0)));
    scroll = MaxScroll(text) - 2.5f;
    EXPECT_FALSE(Run(text, scroll, MouseAt(0, 0)));

    // A shorter text pulls the view back inside its range.
    scroll = 5000;
    const std::string shorter = LongText(30);
    Run(shorter, scroll, MouseAt(0, 0));
    EXPECT_FLOAT_EQ(scroll, MaxScroll(shorter));
    // Comparisons with NAN are false, so a plain clamp could let it through and the text would be
    // placed nowhere; the offset has to become 0.
    scroll = NAN;
    Run(shorter, scroll, MouseAt(0, 0));
    EXPECT_EQ(scroll, 0);
}

TEST_F(ScrollBoxTest, IndicatorFollowsTheScrollOffset) {
    const std::string text = LongText(60);
    const float content = MeasureWrappedDotTextHeight(text, Box.width - 28, 1.6f);
    const float visible = Box.height - 16;
    // The indicator takes the same share of the box height as the visible part has of the text,
    // but at least 20 pixels. For 61 unwrapped lines that is 340 x 324 / 1171.2, about 94.
    const float length = std::max(Box.height * visible / content, 20.0f);
    for (float fraction : {0.0f, 0.5f, 1.0f}) {
        float scroll = fraction * MaxScroll(text);
        std::vector<DrawCommand> commands;
        Run(text, scroll, MouseAt(0, 0), &commands);
        std::vector<DrawCommand> squares;
        for (const DrawCommand& c : commands)
            if (c.kind == DrawKind::Rectangle && SameColour(c.colour, ColorDim) && c.rect.width == 3)
                squares.push_back(c);
        ASSERT_FALSE(squares.empty());
        // The indicator travels over the height it does not fill itself, so at fraction 1 its
        // lower end meets the bottom of the box.
        const float top = Box.y + fraction * (Box.height - length);
        EXPECT_EQ(squares.front().rect.x, static_cast<int>(Box.x + Box.width - 8));
        EXPECT_EQ(squares.front().rect.y, static_cast<int>(top + 3));
        EXPECT_LT(squares.back().rect.y, top + length - 3);
        // Squares start 3 pixels below the indicator's top, follow every 4 pixels and stop 3
        // before its end. A length of 94.06 gives 88.06 / 4 = 22.01, hence 23 squares.
        EXPECT_EQ(static_cast<int>(squares.size()), static_cast<int>(std::ceil((length - 6) / 4)));
    }
}

TEST_F(ScrollBoxTest, ClipIsShiftedByTheContentOffset) {
    // Set in the context before the frame runs, as a page that shifts its content would have it.
    GetWidgetContext().ContentOffsetY = 30;
    float scroll = 0;
    std::vector<DrawCommand> commands;
    Run("text", scroll, MouseAt(0, 0), &commands);
    bool found = false;
    for (const DrawCommand& c : commands) {
        if (c.kind != DrawKind::ScissorBegin) continue;
        found = true;
        EXPECT_EQ(c.rect.x, 42);
        // 92 + 2 + 30: the clip lies 2 pixels inside the box and is moved down by the offset. Only
        // y moves; the width and height are the box's less 4.
        EXPECT_EQ(c.rect.y, 124);
        EXPECT_EQ(c.rect.width, 676);
        EXPECT_EQ(c.rect.height, 336);
    }
    // Without a clip command the loop would check nothing, so its presence is asserted separately.
    EXPECT_TRUE(found);
}

// The box draws only the lines that reach into its clip, and those exactly as the whole text
// would draw them, colour codes of the skipped lines included.
TEST_F(ScrollBoxTest, LinesOutsideTheClipAreSkippedWithTheSamePicture) {
    // The only colour code stands in the first line, far above the part shown. The visible dots
    // can be red only if the skipped lines still pass their colour on.
    std::string text = "{r}" + LongText(200);
    float scroll = 1500;
    std::vector<DrawCommand> commands;
    Run(text, scroll, MouseAt(0, 0), &commands);
    const float clipTop = Box.y + 2, clipBottom = Box.y + Box.height - 2;
    // Keeps shapes that overlap the clip at least partly. The box may also draw dots of a line
    // that lie just outside it, so both lists go through this filter before they are compared.
    auto inClip = [&](const DrawCommand& c) { return c.rect.y + c.rect.height > clipTop && c.rect.y < clipBottom; };

    std::vector<DrawCommand> boxDots;
    bool inside = false;
    for (const DrawCommand& c : commands) {
        // Only shapes between the start and the end of the clip are text; anything drawn outside
        // that span stays out of the comparison.
        if (c.kind == DrawKind::ScissorBegin) inside = true;
        if (c.kind == DrawKind::ScissorEnd) inside = false;
        if (inside && IsShape(c)) boxDots.push_back(c);
    }
    const std::string wrapped = WrapDotText(text, Box.width - 28, 1.6f);
    // The reference picture: the whole text, wrapped at the box's own width and drawn from the
    // same origin, 10 pixels in and 8 down, less the scroll offset.
    const auto all = Shapes(Draw([&] {
        DrawDotText(wrapped, Vector2{Box.x + 10, Box.y + 8 - scroll}, 1.6f, ColorText);
    }));
    std::vector<DrawCommand> expected;
    for (const DrawCommand& c : all)
        if (inClip(c)) expected.push_back(c);
    std::vector<DrawCommand> drawnInClip;
    for (const DrawCommand& c : boxDots)
        if (inClip(c)) drawnInClip.push_back(c);

    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(drawnInClip.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Compared exactly, not within a tolerance: skipping lines must not change the rounding of
        // the positions of those that follow.
        EXPECT_EQ(drawnInClip[i].rect.x, expected[i].rect.x);
        EXPECT_EQ(drawnInClip[i].rect.y, expected[i].rect.y);
        EXPECT_TRUE(SameColour(drawnInClip[i].colour, Color{255, 95, 95, 255}));
    }
    EXPECT_LT(boxDots.size(), all.size() / 4);  // most of the text was never drawn

    // Glyphs past the right edge of a line too long for the box are not drawn either (a word
    // with a colour code is never broken, so it makes such a line).
    const std::string wide = "{r}" + std::string(100000, 'W');
    scroll = 0;
    Run(wide, scroll, MouseAt(0, 0), &commands);
    // The bound is the dots of 200 letters out of 100000, and it counts every shape of the frame,
    // not just the text.
    EXPECT_LT(static_cast<int>(Shapes(commands).size()), DotCount(std::string(200, 'W')));
}

TEST_F(WidgetTest, TitleBarButtons) {
    bool clicked = false;
    // Kind 1 draws the X and kind 0 the minimise bar. The background is recorded first, so index 0
    // is the plate and index 1 the first dot of the symbol.
    const auto idleClose = Frame(MouseAt(10, 10), [&] { clicked = TitleBarButton(Rectangle{726, 5, 28, 20}, 1); });
    ASSERT_FALSE(idleClose.empty());
    EXPECT_EQ(idleClose[0].kind, DrawKind::RoundedRectangle);
    EXPECT_TRUE(SameColour(idleClose[0].colour, Color{24, 24, 24, 255}));
    EXPECT_FLOAT_EQ(idleClose[0].roundness, 0.3f);
    EXPECT_EQ(idleClose[0].segments, 6);
    EXPECT_EQ(CountColour(idleClose, Color{235, 64, 64, 255}), 10);
    // The X is centred on (740, 15).
    EXPECT_FLOAT_EQ(idleClose[1].rect.x, 740 - 6 - 1.25f);
    // The first dot is the upper left end of the X, 6 pixels from the centre in both directions.
    // The dots are squares of side 2.5, so another 1.25 leads to the corner.
    EXPECT_FLOAT_EQ(idleClose[1].rect.y, 15 - 6 - 1.25f);

    Frame(MouseAt(730, 10, true), [&] { clicked = TitleBarButton(Rectangle{726, 5, 28, 20}, 1); });
    const auto hotClose = Frame(MouseAt(730, 10, false), [&] {
        clicked = TitleBarButton(Rectangle{726, 5, 28, 20}, 1);
    });
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(GetWidgetContext().WidgetHotThisFrame);
    EXPECT_TRUE(SameColour(hotClose[0].colour, Color{96, 34, 34, 255}));
    EXPECT_EQ(CountColour(hotClose, Color{255, 140, 140, 255}), 10);

    // Still true from the click before, the flag has to be overwritten with false: hovering alone
    // does not click.
    const auto minimise = Frame(MouseAt(700, 10), [&] { clicked = TitleBarButton(Rectangle{694, 5, 28, 20}, 0); });
    EXPECT_FALSE(clicked);
    EXPECT_TRUE(SameColour(minimise[0].colour, Color{62, 62, 62, 255}));
    EXPECT_EQ(CountColour(minimise, Color{140, 195, 255, 255}), 3);
    // The bar is three dots, the first of them 4 pixels left of the centre at 694 + 14 = 708. Half
    // the side of 3 gives the remaining 1.5.
    EXPECT_FLOAT_EQ(minimise[1].rect.x, 708 - 4 - 1.5f);
    EXPECT_FLOAT_EQ(minimise[1].rect.width, 3);
    const auto idleMinimise = Frame(MouseAt(10, 10), [&] { TitleBarButton(Rectangle{694, 5, 28, 20}, 0); });
    EXPECT_TRUE(SameColour(idleMinimise[0].colour, Color{24, 24, 24, 255}));
    EXPECT_EQ(CountColour(idleMinimise, Color{70, 150, 255, 255}), 3);
}

}  // namespace
