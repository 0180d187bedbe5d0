// The dot font, dot text with colour codes, measuring and centring, dot lines, dot rectangles
// and the banner, asserted on the recorded shapes.
#include <algorithm>
#include <cmath>
#include <string>

#include "ui/theme.h"
#include "ui_test_support.h"

namespace {

// Draws text, lines and the banner on the recording backend and compares the recorded commands
// with positions worked out from the glyph data. A test passes a lambda to Draw, narrows the
// returned commands with Shapes or Texts, and takes its expected counts and offsets from DotCount
// and FindDotGlyph, so the letter shapes are not repeated here; scales, radii and colours are
// literal numbers. The fixture starts the recording and builds the font before each test, and Draw
// clears the commands after each call, so one drawing never shows up in the next.
constexpr Color White{255, 255, 255, 255};

class DotTextTest : public UiTest {};

// Adds one gap cell after each glyph, the last one included, so a caller comparing with
// MeasureDotText has to subtract 1. A space of width 3 contributes 4. Line breaks and colour codes
// get no special treatment, so pass plain single-line text.
float Cells(const char* text) {
    float cells = 0;
    for (const char* p = text; *p; ++p) cells += FindDotGlyph(static_cast<unsigned char>(*p)).width + 1;
    return cells;
}

TEST_F(DotTextTest, FontIsBuiltFromTheDefaultFont) {
    const DotFont& font = GetDotFont();
    EXPECT_TRUE(font.built);
    EXPECT_EQ(font.baseSize, 10);
    EXPECT_EQ(FindDotGlyph(' ').width, 3);
    EXPECT_TRUE(FindDotGlyph(' ').dots.empty());
    for (unsigned char c = 'A'; c <= 'Z'; ++c) {
        const DotGlyph& glyph = FindDotGlyph(c);
        EXPECT_GT(glyph.width, 0) << c;
        // Fatal on purpose: with no dots the order loop below would not run and the letter would
        // pass unchecked.
        ASSERT_FALSE(glyph.dots.empty()) << c;
        // Row-major order inside the glyph's cells.
        for (std::size_t i = 0; i < glyph.dots.size(); i += 2) {
            // Dots are stored flat as column, row, column, row, so an even index holds a column
            // and the next one its row.
            EXPECT_LT(glyph.dots[i], glyph.width);
            EXPECT_LT(glyph.dots[i + 1], font.baseSize);
            if (i >= 2) {
                // Row times 256 plus column gives one sortable number, because a column is a byte
                // and stays below 256. Column 4 of row 0 gives 4 and column 0 of row 1 gives 256.
                // Strictly rising keys also rule out the same dot twice.
                const int previous = glyph.dots[i - 1] * 256 + glyph.dots[i - 2];
                EXPECT_LT(previous, glyph.dots[i + 1] * 256 + glyph.dots[i]);
            }
        }
    }
    // Compares addresses: a byte without its own glyph gets a reference to the shared fallback.
    // Its width of 0 means such a byte advances by the gap cell alone.
    EXPECT_EQ(&FindDotGlyph(200), &font.fallback);
    EXPECT_EQ(font.fallback.width, 0);

    // Building again changes nothing.
    const std::vector<uint8_t> before = FindDotGlyph('A').dots;
    // SetUp has already built the font, so this is a repeated build. The dots were copied
    // beforehand, since a reference into the font would only be compared with itself.
    BuildDotFont();
    EXPECT_EQ(FindDotGlyph('A').dots, before);

    Vector2 dots[128];
    const int copied = CopyDotGlyphDots('W', dots, 128);
    EXPECT_EQ(copied, static_cast<int>(FindDotGlyph('W').dots.size() / 2));
    EXPECT_EQ(dots[0].x, FindDotGlyph('W').dots[0]);
    // The last argument limits the number of dots, not of coordinates, and the result is the
    // number actually written.
    EXPECT_EQ(CopyDotGlyphDots('W', dots, 2), 2);
}

TEST_F(DotTextTest, EmptyTextDrawsNothingAndMeasuresZero) {
    EXPECT_TRUE(Draw([] { DrawDotText("", Vector2{10, 10}, 2, White); }).empty());
    // Checks the whole command list, not just the shapes: for null or empty text not even a Text
    // record is left behind.
    EXPECT_TRUE(Draw([] { DrawDotText(static_cast<const char*>(nullptr), Vector2{10, 10}, 2, White); }).empty());
    EXPECT_EQ(MeasureDotText("", 2), 0);
}

TEST_F(DotTextTest, OneDotPerLitCellAtItsCellCentre) {
    const float scale = 1.6f;
    const auto commands = Draw([&] { DrawDotText("Hi", Vector2{100, 50}, scale, White); });
    const auto shapes = Shapes(commands);
    ASSERT_EQ(static_cast<int>(shapes.size()), DotCount("Hi"));
    // A dot's radius is 0.38 of the cell size, here 0.608. Dots this small are recorded as
    // squares, whose position is the top left corner, hence the radius subtracted from each cell
    // centre below.
    const float r = 0.38f * scale;
    const DotGlyph& h = FindDotGlyph('H');
    EXPECT_NEAR(shapes[0].rect.x, 100 + (h.dots[0] + 0.5f) * scale - r, 1e-4);
    EXPECT_NEAR(shapes[0].rect.y, 50 + (h.dots[1] + 0.5f) * scale - r, 1e-4);
    const DotGlyph& i = FindDotGlyph('i');
    // Glyphs are drawn in text order, so the dots of H come first. Two bytes describe one dot,
    // which makes half the byte count the index of the first dot of the next letter.
    const DrawCommand& firstOfI = shapes[h.dots.size() / 2];
    EXPECT_NEAR(firstOfI.rect.x, 100 + (h.width + 1) * scale + (i.dots[0] + 0.5f) * scale - r, 1e-4);

    const auto texts = Texts(commands);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Hi");
}

TEST_F(DotTextTest, DotsAreSquaresBelowRadiusOnePointTwoAndCirclesAbove) {
    const auto small = Shapes(Draw([] { DrawDotText("A", Vector2{0, 0}, 2.6f, White); }));
    ASSERT_FALSE(small.empty());
    EXPECT_EQ(small[0].kind, DrawKind::Rectangle);
    // The radius is 0.38 x 2.6 = 0.988, so the square's side is twice that.
    EXPECT_NEAR(small[0].rect.width, 1.976f, 1e-4);
    EXPECT_NEAR(small[0].rect.height, 1.976f, 1e-4);

    const auto large = Shapes(Draw([] { DrawDotText("A", Vector2{0, 0}, 3.4f, White); }));
    ASSERT_FALSE(large.empty());
    EXPECT_EQ(large[0].kind, DrawKind::Circle);
    // A circle is recorded with its radius as width, not its diameter: 0.38 x 3.4 = 1.292.
    EXPECT_NEAR(large[0].rect.width, 1.292f, 1e-4);

    // Very small scales keep a radius of half a pixel.
    const auto tiny = Shapes(Draw([] { DrawDotText("A", Vector2{0, 0}, 1.0f, White); }));
    // 0.38 x 1.0 would give a side of 0.76; the minimum radius of 0.5 raises it to 1.
    EXPECT_NEAR(tiny[0].rect.width, 1.0f, 1e-4);
}

TEST_F(DotTextTest, ColourCodesSwitchColourAndMeasureZero) {
    const Color given{200, 200, 200, 255};
    const auto shapes = Shapes(Draw([&] { DrawDotText("{g}ab{w}c", Vector2{0, 0}, 2, given); }));
    // The dots of a and b are recorded before those of c, so this count is the index where the
    // colour has to change back. {w} returns to the colour passed in, which is why a grey is used
    // here and not white.
    const int green = DotCount("ab");
    ASSERT_EQ(static_cast<int>(shapes.size()), DotCount("abc"));
    for (int k = 0; k < static_cast<int>(shapes.size()); ++k) {
        EXPECT_TRUE(SameColour(shapes[k].colour, k < green ? ColorGood : given)) << k;
    }
    EXPECT_FLOAT_EQ(MeasureDotText("{g}ab{w}c", 2), MeasureDotText("abc", 2));

    // Every letter of the table, with the given alpha.
    struct Case {
        const char* text;
        Color expected;
    } cases[] = {
        {"{b}x", {110, 170, 255, 128}}, {"{c}x", {110, 215, 255, 128}},    {"{g}x", {110, 225, 130, 128}},
        {"{o}x", {255, 160, 70, 128}},  {"{p}x", {255, 170, 170, 128}},    {"{r}x", {255, 95, 95, 128}},
        {"{y}x", {255, 220, 90, 128}},  {"{r}{w}x", {255, 255, 255, 128}},
    };
    for (const Case& c : cases) {
        // White at alpha 128 is passed in, so the last case, {r}{w}, has to come back to exactly
        // that colour.
        const auto drawn = Shapes(Draw([&] { DrawDotText(c.text, Vector2{0, 0}, 2, Color{255, 255, 255, 128}); }));
        ASSERT_FALSE(drawn.empty()) << c.text;
        EXPECT_TRUE(SameColour(drawn[0].colour, c.expected)) << c.text;
    }
}

TEST_F(DotTextTest, BracesThatAreNotCodesDrawAsGlyphs) {
    struct Case {
        const char* text;
        // What must stay visible. In "{{g}x" the first brace is a plain glyph while the {g} after
        // it still works as a code, leaving "{x".
        const char* drawnAs;
    } cases[] = {
        {"{q}", "{q}"}, {"{g", "{g"}, {"x{", "x{"}, {"{gx", "{gx"}, {"{{g}x", "{x"},
    };
    for (const Case& c : cases) {
        const auto shapes = Shapes(Draw([&] { DrawDotText(c.text, Vector2{0, 0}, 2, White); }));
        EXPECT_EQ(static_cast<int>(shapes.size()), DotCount(c.drawnAs)) << c.text;
        EXPECT_FLOAT_EQ(MeasureDotText(c.text, 2), MeasureDotText(c.drawnAs, 2)) << c.text;
    }
}

TEST_F(DotTextTest, ColourCarriesAcrossLineBreaks) {
    const auto shapes = Shapes(Draw([] { DrawDotText("{r}a\nb", Vector2{0, 0}, 2, White); }));
    ASSERT_EQ(static_cast<int>(shapes.size()), DotCount("ab"));
    EXPECT_TRUE(SameColour(shapes.back().colour, Color{255, 95, 95, 255}));
    // The second line starts again at the left, one line height lower.
    const DotGlyph& b = FindDotGlyph('b');
    // The line break draws nothing, so the first dot of b follows directly after those of a.
    const DrawCommand& firstOfB = shapes[DotCount("a")];
    EXPECT_NEAR(firstOfB.rect.x, (b.dots[0] + 0.5f) * 2 - 0.76f, 1e-4);
    // One line is 12 cells, 24 pixels at scale 2; 0.76 is the dot radius, 0.38 x 2.
    EXPECT_NEAR(firstOfB.rect.y, 24 + (b.dots[1] + 0.5f) * 2 - 0.76f, 1e-4);
}

TEST_F(DotTextTest, MeasuringCountsCellsAndTheWidestLine) {
    const float s = 1.5f;
    EXPECT_FLOAT_EQ(MeasureDotText("A", s), FindDotGlyph('A').width * s);
    // The gap after the last glyph is not part of the width, so one cell comes off the sum.
    EXPECT_FLOAT_EQ(MeasureDotText("AB", s), (Cells("AB") - 1) * s);
    // A space advances four cells; high bytes and control bytes advance one and draw nothing.
    EXPECT_FLOAT_EQ(MeasureDotText("A A", s) - MeasureDotText("AA", s), 4 * s);
    // The literal is split because a hex escape takes in every hex digit that follows; unsplit,
    // the A would become part of the escape.
    EXPECT_FLOAT_EQ(MeasureDotText("A\xC3"
                                   "A",
                                   s) -
                        MeasureDotText("AA", s),
                    1 * s);
    EXPECT_FLOAT_EQ(MeasureDotText("A\rA", s) - MeasureDotText("AA", s), 1 * s);
    EXPECT_TRUE(Shapes(Draw([] { DrawDotText("\xC3\xA9\r\t", Vector2{0, 0}, 2, White); })).empty());
    EXPECT_FLOAT_EQ(MeasureDotText("AB\nABCD\nA", s), MeasureDotText("ABCD", s));
    // Text made only of codes measures 0, not the minus one cell that taking off a last gap would
    // give.
    EXPECT_FLOAT_EQ(MeasureDotText("{g}", s), 0);
    EXPECT_FLOAT_EQ(DotLineHeight(1.6f), 12 * 1.6f);
}

TEST_F(DotTextTest, CentredTextUsesTheWidestLineAndOneLineHeight) {
    const char* text = "AB\nABCDEF";
    const auto commands = Draw([&] { DrawDotTextCentered(text, Vector2{380, 100}, 2, White); });
    const DrawCommand* record = nullptr;
    for (const DrawCommand& c : commands)
        if (c.kind == DrawKind::Text) record = &c;
    ASSERT_NE(record, nullptr);
    EXPECT_FLOAT_EQ(record->rect.x, std::round(380 - MeasureDotText("ABCDEF", 2) / 2));
    // Only the first line is centred on the given y, using its 10 cells; further lines hang below
    // it.
    EXPECT_FLOAT_EQ(record->rect.y, 90);  // 100 - 10 x 2 / 2
    // Halves round away from zero.
    const auto odd = Draw([] { DrawDotTextCentered("A", Vector2{10.5f, 10}, 1, White); });
    for (const DrawCommand& c : odd)
        if (c.kind == DrawKind::Text) {
            EXPECT_FLOAT_EQ(c.rect.x, std::round(10.5f - MeasureDotText("A", 1) / 2));
        }
}

TEST_F(DotTextTest, DotLineSpreadsDotsEvenlyWithBothEnds) {
    struct Case {
        Vector2 from, to;
        float spacing;
        // The dots are one more than the gaps, and the gaps are the length divided by the spacing,
        // rounded, with at least one: 50 / 5 gives 10 gaps and 11 dots.
        int dots;
    } cases[] = {
        {{0, 0}, {5, 0}, 4, 2},       // shorter than 1.5 spacings: one gap
        {{0, 0}, {0, 0}, 4, 2},       // zero length: two dots on the same point
        {{0, 0}, {6, 0}, 4, 3},       // 1.5 spacings rounds to two gaps
        {{0, 0}, {30, 40}, 5, 11},    // length 50
        {{0, 0}, {10, 0}, 0.2f, 11},  // spacing below 1 counts as 1
    };
    for (const Case& c : cases) {
        const auto shapes = Shapes(Draw([&] { DrawDotLine(c.from, c.to, c.spacing, 1, White); }));
        ASSERT_EQ(static_cast<int>(shapes.size()), c.dots) << c.to.x << "," << c.to.y;
        // Dots of radius 1 are recorded by their top left corner, so adding 1 gives the centre,
        // which has to lie on the end point.
        EXPECT_NEAR(shapes.front().rect.x + 1, c.from.x, 1e-4);
        EXPECT_NEAR(shapes.back().rect.x + 1, c.to.x, 1e-4);
        EXPECT_NEAR(shapes.back().rect.y + 1, c.to.y, 1e-4);
    }
    // An infinite length has no usable gap count, so nothing is drawn.
    EXPECT_TRUE(Shapes(Draw([] { DrawDotLine({0, 0}, {INFINITY, 0}, 4, 1, White); })).empty());
}

TEST_F(DotTextTest, DotRectangleIsFourLinesClockwise) {
    const auto shapes = Shapes(Draw([] { DrawDotRect(Rectangle{100, 200, 440, 12}, 4, 1, White); }));
    // 440 / 4 gives 110 gaps and 111 dots, 12 / 4 gives 3 gaps and 4 dots. Each line keeps both
    // its ends, so every corner is drawn twice.
    ASSERT_EQ(shapes.size(), 111u + 4u + 111u + 4u);
    // Top edge left to right, then down the right edge at x + width.
    EXPECT_FLOAT_EQ(shapes[0].rect.x, 99);
    // Dot 110 ends the top edge and dot 111 starts the right edge on the same corner: 100 + 440 -
    // 1 = 539.
    EXPECT_FLOAT_EQ(shapes[110].rect.x, 539);
    EXPECT_FLOAT_EQ(shapes[111].rect.x, 539);
    EXPECT_FLOAT_EQ(shapes[114].rect.y, 211);  // bottom edge at y + height
    // A radius of 1.2 or more draws circles.
    const auto round = Shapes(Draw([] { DrawDotRect(Rectangle{0, 0, 20, 20}, 4, 1.2f, White); }));
    EXPECT_EQ(round[0].kind, DrawKind::Circle);
}

TEST_F(DotTextTest, BannerDrawsGridTileLogoAndWordmark) {
    const auto commands = Draw([] { DrawBanner(30, 112); });
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0].kind, DrawKind::Rectangle);
    EXPECT_FLOAT_EQ(commands[0].rect.y, 30);
    EXPECT_FLOAT_EQ(commands[0].rect.width, WindowWidth);

    int grid = 0, lit = 0, unlit = 0, glow = 0, markDots = 0;
    const DrawCommand* tile = nullptr;
    for (const DrawCommand& c : commands) {
        // Each part of the banner is recognised by its kind and exact colour, so a changed colour
        // in the banner has to be changed here too.
        if (c.kind == DrawKind::Circle && SameColour(c.colour, Color{34, 66, 44, 255})) ++grid;
        if (c.kind == DrawKind::Rectangle && SameColour(c.colour, Color{245, 245, 245, 255})) ++lit;
        if (c.kind == DrawKind::Rectangle && SameColour(c.colour, Color{62, 62, 62, 255})) ++unlit;
        if (c.kind == DrawKind::Circle && SameColour(c.colour, Color{255, 255, 255, 10})) ++glow;
        if (c.kind == DrawKind::Circle && SameColour(c.colour, Color{232, 232, 232, 255})) ++markDots;
        if (c.kind == DrawKind::RoundedRectangle) tile = &c;
    }
    // Rows and columns are 22 pixels apart: (759 - 11) / 22 = 34 steps, so 35 columns. A sixth row
    // at 151 would lie below the band, which ends at 30 + 112 = 142.
    EXPECT_EQ(grid, 5 * 35);  // rows at 41, 63, 85, 107, 129; columns 11 to 759
    EXPECT_EQ(lit, 8);
    EXPECT_EQ(unlit, 8);
    EXPECT_EQ(markDots, DotCount("VANTOR"));
    EXPECT_EQ(glow, markDots);
    ASSERT_NE(tile, nullptr);
    EXPECT_FLOAT_EQ(tile->rect.width, tile->rect.height);
    // 86 is the middle of the band, 30 + 112 / 2.
    EXPECT_NEAR(tile->rect.y + tile->rect.height / 2, 86, 1e-4);
    // Tile, gap and wordmark together are centred on x = 380.
    const float total = tile->rect.width + 24 + MeasureDotText("VANTOR", 9);
    EXPECT_NEAR(tile->rect.x + total / 2, 380, 0.5f);
    const auto texts = Texts(commands);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "VANTOR");

    // The logo's lit squares draw a V: the outer cells of the top two rows, the inner cells of
    // the bottom two.
    const float m = tile->rect.width, pitch = (m - 12) / 4, side = 0.42f * pitch;
    for (const DrawCommand& c : commands) {
        const bool isLit = SameColour(c.colour, Color{245, 245, 245, 255});
        if (c.kind != DrawKind::Rectangle || !(isLit || SameColour(c.colour, Color{62, 62, 62, 255}))) continue;
        EXPECT_NEAR(c.rect.width, side, 1e-4);
        // Turns a square's position back into its column: its centre lies 6 pixels of margin plus
        // k + 0.5 pitches from the tile's edge. Rounding absorbs the float error. The next line
        // does the same for the row.
        const int k = static_cast<int>(std::lround((c.rect.x + side / 2 - tile->rect.x - 6) / pitch - 0.5f));
        const int j = static_cast<int>(std::lround((c.rect.y + side / 2 - tile->rect.y - 6) / pitch - 0.5f));
        EXPECT_EQ(isLit, j < 2 ? (k == 0 || k == 3) : (k == 1 || k == 2)) << j << "," << k;
    }
    // The wordmark's first dot, its glow and the dot radii.
    int smallestRow = 1 << 30, largestRow = -1;
    for (char letter : std::string("VANTOR")) {
        const DotGlyph& g = FindDotGlyph(static_cast<unsigned char>(letter));
        // Starts at 1 because odd entries are rows. The result is the range of rows the six
        // letters really use; the logo tile and the wordmark's vertical position depend on it.
        for (std::size_t i = 1; i < g.dots.size(); i += 2) {
            smallestRow = std::min(smallestRow, static_cast<int>(g.dots[i]));
            largestRow = std::max(largestRow, static_cast<int>(g.dots[i]));
        }
    }
    // The tile is as high as the used rows at 9 pixels each, plus 8: seven rows would give 71.
    EXPECT_FLOAT_EQ(m, (largestRow - smallestRow + 1) * 9 + 8);
    const DotGlyph& v = FindDotGlyph('V');
    const float markLeft = tile->rect.x + m + 24, markTop = 86 - (m - 8) / 2;
    bool firstGlow = true, firstDot = true;
    for (const DrawCommand& c : commands) {
        if (c.kind != DrawKind::Circle) continue;
        const bool glow = SameColour(c.colour, Color{255, 255, 255, 10});
        const bool dot = SameColour(c.colour, Color{232, 232, 232, 255});
        if ((glow && firstGlow) || (dot && firstDot)) {
            // V is the first letter, so its first dot is the first of both kinds. Circles are
            // recorded by their centre, so no radius is subtracted. Rows are counted from the
            // first used one, since the unused rows above are not part of the centred height.
            EXPECT_FLOAT_EQ(c.rect.x, markLeft + (v.dots[0] + 0.5f) * 9);
            EXPECT_FLOAT_EQ(c.rect.y, markTop + (v.dots[1] - smallestRow + 0.5f) * 9);
            EXPECT_FLOAT_EQ(c.rect.width, glow ? 9.72f : 3.6f);
            (glow ? firstGlow : firstDot) = false;
        }
        if (SameColour(c.colour, Color{255, 255, 255, 22})) {
            EXPECT_FLOAT_EQ(c.rect.width, 6.48f);
        }
    }
    // Without this, a missing dot or glow would skip the position checks above unnoticed.
    EXPECT_FALSE(firstGlow || firstDot);

    // A band 11 pixels high or less has no grid.
    int lowGrid = 0;
    // The first grid row lies 11 pixels below the band's top, as 41 does for a band at 30, so a
    // band of height 11 ends where that row would begin.
    for (const DrawCommand& c : Draw([] { DrawBanner(0, 11); }))
        if (c.kind == DrawKind::Circle && SameColour(c.colour, Color{34, 66, 44, 255})) ++lowGrid;
    EXPECT_EQ(lowGrid, 0);
}

}  // namespace
