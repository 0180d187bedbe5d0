// Word wrapping with the colour carry, wrapped heights, front elision and the date and
// megabyte texts.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/time_zone.h"
#include "ui/text_helpers.h"
#include "ui/theme.h"
#include "ui_test_support.h"

namespace {

class TextHelpersTest : public UiTest {};

TEST_F(TextHelpersTest, WrapBreaksBeforeTheWordThatDoesNotFit) {
    const float s = 1.6f;
    const float twoWords = MeasureDotText("word word", s);
    EXPECT_EQ(WrapDotText("word word word", twoWords, s), "word word\nword");
    EXPECT_EQ(WrapDotText("word word word", twoWords - 0.01f, s), "word\nword\nword");
    EXPECT_EQ(WrapDotText("word word word word word", twoWords, s), "word word\nword word\nword");
    EXPECT_EQ(WrapDotText("alpha beta gamma", 10000, s), "alpha beta gamma");
    // Runs of spaces and leading spaces produce nothing.
    EXPECT_EQ(WrapDotText("  alpha    beta ", 10000, s), "alpha beta");
    EXPECT_EQ(WrapDotText("", 100, s), "");
}

TEST_F(TextHelpersTest, WordWiderThanTheLineIsBrokenWhereTheLineIsFull) {
    const float s = 2;
    const float width = MeasureDotText("ab cd", s);
    const std::string wrapped = WrapDotText("ab cd extraordinarily ef", width, s);
    // Every line fits, and the lines put together give the text back.
    std::string joined;
    std::size_t start = 0;
    while (start <= wrapped.size()) {
        std::size_t end = wrapped.find('\n', start);
        if (end == std::string::npos) end = wrapped.size();
        const std::string line = wrapped.substr(start, end - start);
        EXPECT_LE(MeasureDotText(line, s), width) << line;
        joined += line;
        start = end + 1;
    }
    EXPECT_GE(std::count(wrapped.begin(), wrapped.end(), '\n'), 2);
    EXPECT_EQ(joined, "ab cdextraordinarily ef");
    // Even a line narrower than one letter takes a letter a line; a word with a colour code
    // stays whole.
    EXPECT_EQ(WrapDotText("abc", 1, s), "a\nb\nc");
    EXPECT_EQ(WrapDotText("{r}extraordinarily", 5, s), "{r}extraordinarily");
}

TEST_F(TextHelpersTest, WrappedLineStartsWithTheLastColourCode) {
    const float s = 1.6f;
    const float width = MeasureDotText("one two", s);
    EXPECT_EQ(WrapDotText("one {r}two three", width, s), "one {r}two\n{r}three");
    EXPECT_EQ(WrapDotText("{g}one {r}two{y} three", width, s), "{g}one {r}two{y}\n{y}three");
    // An explicit break does not repeat the code; groups that are not codes are not carried.
    EXPECT_EQ(WrapDotText("{r}one\ntwo", width, s), "{r}one\ntwo");
    EXPECT_EQ(WrapDotText("{q}one two three", MeasureDotText("{q}one two", s), s), "{q}one two\nthree");
}

TEST_F(TextHelpersTest, LineBreaksAndHeights) {
    const float s = 1.6f;
    EXPECT_EQ(WrapDotText("first\n\nsecond", 1000, s), "first\n\nsecond");
    EXPECT_EQ(WrapDotText("end\n", 1000, s), "end\n");
    EXPECT_NEAR(MeasureWrappedDotTextHeight("", 100, s), 19.2f, 1e-4);
    EXPECT_NEAR(MeasureWrappedDotTextHeight("end\n", 1000, s), 2 * 19.2f, 1e-4);
    EXPECT_NEAR(MeasureWrappedDotTextHeight("alpha beta gamma", MeasureDotText("gamma", s), s), 3 * 19.2f, 1e-4);
}

TEST_F(TextHelpersTest, DrawWrappedTextDrawsTheWrappedLinesAndReturnsTheirHeight) {
    const float s = 2;
    float height = 0;
    const auto commands = Draw([&] {
        height = DrawWrappedDotText("alpha beta gamma", Vector2{5, 6}, MeasureDotText("alpha beta", s), s, ColorText);
    });
    EXPECT_FLOAT_EQ(height, 2 * DotLineHeight(s));
    const auto texts = Texts(commands);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "alpha beta\ngamma");
    EXPECT_EQ(static_cast<int>(Shapes(commands).size()), DotCount("alphabetagamma"));
}

TEST_F(TextHelpersTest, FitDotLineShortensThePathFirstThenTheMiddle) {
    const float s = 1.5f;
    const std::string path = "/home/player/games/a-rather-long-folder-name/with/more/folders/update/launcher.txt";
    const std::string line = "Couldn't write " + path + " (is the folder read-only?). Trying again in 7 s";
    struct Case {
        const char* name;
        float width;
    };
    for (const Case c : {Case{"room for most of the path", MeasureDotText(line, s) - 40},
                         Case{"room for little of it", MeasureDotText(line, s) - MeasureDotText(path, s) + 60}}) {
        SCOPED_TRACE(c.name);
        const std::string fitted = FitDotLine(line, c.width, s);
        EXPECT_LE(MeasureDotText(fitted, s), c.width);
        // Only the path lost bytes, from its middle: its start and its file name stay.
        EXPECT_EQ(fitted.rfind("Couldn't write /ho", 0), 0u) << fitted;
        EXPECT_NE(fitted.find("..."), std::string::npos) << fitted;
        EXPECT_EQ(fitted.find(' ', 15), fitted.find(" (is")) << "the path stays one word: " << fitted;
        EXPECT_NE(fitted.find("txt (is the folder read-only?). Trying again in 7 s"), std::string::npos) << fitted;
        // With room for the file's name, only folders give way.
        if (c.name[9] == 'm') {
            EXPECT_NE(fitted.find("/update/launcher.txt (is"), std::string::npos) << fitted;
        }
    }
    // Without room for the rest of the line either, the middle of the whole line gives way and
    // the countdown at its end stays.
    const std::string narrow = FitDotLine(line, 300, s);
    EXPECT_LE(MeasureDotText(narrow, s), 300);
    EXPECT_EQ(narrow.rfind("Couldn't", 0), 0u) << narrow;
    EXPECT_EQ(narrow.substr(narrow.size() - 3), "7 s") << narrow;
    // A line without a path, and one that fits, are cut in the middle or left alone.
    const std::string reason(255, 'x');
    EXPECT_LE(MeasureDotText(FitDotLine(reason, 700, s), s), 700);
    EXPECT_EQ(FitDotLine("fits", 1000, s), "fits");
}

TEST_F(TextHelpersTest, FitDotLinesWrapsAndEndsTheLastRoomInAnEllipsis) {
    const float s = 1.6f;
    std::string message;
    while (message.size() < 250) message += "word ";
    const float width = 700;
    const std::vector<std::string> two = FitDotLines(message, width, s, 2);
    ASSERT_EQ(two.size(), 2u);
    for (const std::string& line : two) EXPECT_LE(MeasureDotText(line, s), width) << line;
    EXPECT_EQ(two[1].substr(two[1].size() - 3), "...");
    EXPECT_EQ(FitDotLines("short", width, s, 2), std::vector<std::string>{"short"});
    EXPECT_EQ(FitDotLines("", width, s, 2), std::vector<std::string>{""});
    // A message of one unbroken 255-byte word still fits its lines.
    for (const std::string& line : FitDotLines(std::string(255, 'W'), width, s, 2)) {
        EXPECT_LE(MeasureDotText(line, s), width) << line;
    }
}

TEST_F(TextHelpersTest, ElideFrontKeepsTheEnd) {
    const float s = 1.5f;
    const std::string path = "/home/player/.local/share/Vantor/game/data/textures/terrain.pak";
    const float width = MeasureDotText("abcdefghijklmnopqrst", s);
    const std::string shortened = ElideFront(path, width, s);
    ASSERT_EQ(shortened.rfind("...", 0), 0u);
    const std::string tail = shortened.substr(3);
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
    EXPECT_LE(MeasureDotText(shortened, s), width);
    EXPECT_GT(MeasureDotText("..." + path.substr(path.size() - tail.size() - 1), s), width);

    EXPECT_EQ(ElideFront("fits", 1000, s), "fits");
    EXPECT_EQ(ElideFront("abcdefgh", 1, s), "...efgh");  // at least the last 4 bytes
    EXPECT_EQ(ElideFront("abcd", 1, s), "...abcd");      // short texts keep everything
    // Texts with colour codes take the measured path and still fit.
    const std::string coloured = "{r}" + path;
    const std::string elided = ElideFront(coloured, width, s);
    EXPECT_LE(MeasureDotText(elided, s), width);
    EXPECT_EQ(elided.substr(3), coloured.substr(coloured.size() - (elided.size() - 3)));
}

TEST_F(TextHelpersTest, FormatMegabytes) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0.0 MB"},
        {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},
        {52428, "0.0 MB"},
        {52429, "0.1 MB"},
        {1073741824ull, "1024.0 MB"},
        {UINT64_MAX, "17592186044416.0 MB"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatMegabytes(c.bytes), c.text) << c.bytes;
}

TEST_F(TextHelpersTest, FormatSpeedAndTimeLeft) {
    EXPECT_EQ(FormatSpeed(1782579.2), "1.7 MB/s");
    EXPECT_EQ(FormatSpeed(0), "0.0 MB/s");
    EXPECT_EQ(FormatSpeed(-5), "0.0 MB/s");
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0 s left"},
        {0.2, "1 s left"},
        {30.4, "31 s left"},
        {59.0, "59 s left"},
        {59.5, "1 min left"},
        {61, "2 min left"},
        {3540, "59 min left"},
        {3541, "1 h 0 min left"},
        {3 * 3600 + 5 * 60, "3 h 5 min left"},
        {1e300, "2777 h 47 min left"},  // Capped: a stalled download never reads as centuries
    };
    for (const Case& c : cases) EXPECT_EQ(FormatTimeLeft(c.seconds), c.text) << c.seconds;
}

TEST(FormatDateTime, EnglishMonthZeroPaddedDayAnd24HourTime) {
    UseUtcTimeZone();
    struct Case {
        int64_t time;
        const char* text;
    } cases[] = {
        {0, "Jan 01, 1970 00:00"},
        {1772716020, "Mar 05, 2026 13:07"},
        {1766188799, "Dec 19, 2025 23:59"},
        {4102444800, "Jan 01, 2100 00:00"},
        {32535215999, "Dec 31, 3000 23:59"},
        // Times the platform cannot convert give an empty text.
        {-1, ""},
        {32535216000, ""},
        {67768036191676799, ""},
        {INT64_MAX, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.time), c.text) << c.time;
}

}  // namespace
