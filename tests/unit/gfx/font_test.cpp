// The default font: form of the atlas and glyph tables, and the design rules the dot font
// relies on (cap height, descenders, widths).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "gfx/raylib.h"
#include "gfx/recording.h"

namespace {

// Checks the default font's tables and pixels against fixed layout rules. SetUp starts a
// recording, fetches the font and reads its atlas back, and each test then looks at glyphs through
// Lit, LitRows and Width. Glyphs are found by index, character code minus 32, which relies on the
// order that the first test verifies. Later tests build on one another's rules too: a ten-row
// cell, alpha of 0 or 255, and an empty top row.
struct DefaultFont : ::testing::Test {
    Font font{};
    Image atlas{};
    void SetUp() override {
        BeginRecording();
        font = GetFontDefault();
        atlas = LoadImageFromTexture(font.texture);
    }
    // GoogleTest runs this even when an ASSERT ends the test body early, so the image is released
    // and the recording is closed either way.
    void TearDown() override {
        UnloadImage(atlas);
        EndRecording();
    }
    // Valid for codes 32 to 126; 'A' is 65 and gives 33.
    int Index(char c) const { return c - 32; }
    bool Lit(int glyph, int col, int row) const {
        const Rectangle& r = font.recs[glyph];
        return GetImageColor(atlas, static_cast<int>(r.x) + col, static_cast<int>(r.y) + row).a == 255;
    }
    // Lists the rows with at least one lit pixel, from top to bottom, so front() is the glyph's
    // top and back() its bottom. A blank glyph gives an empty list.
    std::vector<int> LitRows(char c) const {
        std::vector<int> rows;
        int g = Index(c);
        for (int row = 0; row < 10; ++row)
            for (int col = 0; col < static_cast<int>(font.recs[g].width); ++col)
                if (Lit(g, col, row)) {
                    rows.push_back(row);
                    // One lit pixel is enough; going on would list the row twice.
                    break;
                }
        return rows;
    }
    int Width(char c) const { return static_cast<int>(font.recs[Index(c)].width); }
};

TEST_F(DefaultFont, HasTheFormOfTheBuiltInFont) {
    EXPECT_EQ(font.baseSize, 10);
    EXPECT_EQ(font.glyphPadding, 0);
    // Fatal on a mismatch, because the loop below indexes both tables by this count.
    ASSERT_EQ(font.glyphCount, 95);
    ASSERT_NE(atlas.data, nullptr);
    EXPECT_EQ(atlas.format, PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA);
    EXPECT_EQ(atlas.width, font.texture.width);
    EXPECT_EQ(atlas.height, font.texture.height);
    EXPECT_LE(atlas.width * atlas.height, 256 * 256);
    for (int i = 0; i < font.glyphCount; ++i) {
        SCOPED_TRACE(i + 32);
        const GlyphInfo& g = font.glyphs[i];
        const Rectangle& r = font.recs[i];
        EXPECT_EQ(g.value, 32 + i);
        EXPECT_EQ(g.offsetX, 0);
        EXPECT_EQ(g.offsetY, 0);
        // With a zero advance, raylib's text drawing steps by the rectangle's width instead.
        EXPECT_EQ(g.advanceX, 0);
        EXPECT_EQ(r.height, 10);
        EXPECT_GE(r.width, 1);
        EXPECT_LE(r.width, 7);
        // Together with the upper limits below, this keeps a one-pixel border inside the atlas
        // around each glyph. A 5-wide glyph at x = 1 needs an atlas at least 7 wide. The next test
        // walks that border without a bounds check.
        EXPECT_GE(r.x, 1);
        EXPECT_GE(r.y, 1);
        EXPECT_LE(r.x + r.width + 1, atlas.width);
        EXPECT_LE(r.y + r.height + 1, atlas.height);
    }
}

TEST_F(DefaultFont, GlyphsAreSeparatedByUnlitGapsAndAlphaIsBinary) {
    // Mark every pixel that belongs to a glyph; everything else, gaps included, must be unlit,
    // and no two glyph rectangles (each grown by its one-pixel gap) may touch.
    std::vector<int> owner(static_cast<size_t>(atlas.width) * atlas.height, -1);
    for (int i = 0; i < font.glyphCount; ++i) {
        const Rectangle& r = font.recs[i];
        for (int y = static_cast<int>(r.y) - 1; y <= static_cast<int>(r.y + r.height); ++y)
            for (int x = static_cast<int>(r.x) - 1; x <= static_cast<int>(r.x + r.width); ++x) {
                bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                int& o = owner[static_cast<size_t>(y) * atlas.width + x];
                if (inside) {
                    // A pixel already marked as another glyph's gap fails here as well, so the
                    // result doesn't depend on glyph order.
                    ASSERT_EQ(o, -1) << "glyph " << i + 32 << " overlaps another";
                    o = i;
                } else {
                    // Two gaps may share a pixel. If one glyph covers x 1 to 5, the next may start
                    // at 7, with column 6 as the gap of both, but not at 6.
                    ASSERT_LT(o, 0) << "glyph " << i + 32 << " has no gap to glyph " << o + 32;
                    o = -2;
                }
            }
    }
    for (int y = 0; y < atlas.height; ++y)
        for (int x = 0; x < atlas.width; ++x) {
            Color c = GetImageColor(atlas, x, y);
            ASSERT_TRUE(c.a == 0 || c.a == 255) << x << "," << y;
            if (owner[static_cast<size_t>(y) * atlas.width + x] < 0) {
                ASSERT_EQ(c.a, 0) << x << "," << y;
            }
        }
}

TEST_F(DefaultFont, EveryGlyphButSpaceIsDrawnAndAllDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < font.glyphCount; ++i) {
        // The key is the width, a colon and the ten rows, so a 5-wide glyph gives "5:" and 50
        // marks. Equal keys mean two characters that look the same.
        std::string bits = std::to_string(static_cast<int>(font.recs[i].width)) + ":";
        int lit = 0;
        for (int row = 0; row < 10; ++row)
            for (int col = 0; col < static_cast<int>(font.recs[i].width); ++col) {
                bits += Lit(i, col, row) ? '#' : '.';
                lit += Lit(i, col, row);
            }
        // Index 0 is the space.
        if (i == 0)
            EXPECT_EQ(lit, 0) << "space";
        else
            EXPECT_GT(lit, 0) << static_cast<char>(i + 32);
        EXPECT_TRUE(seen.insert(bits).second) << "glyph " << static_cast<char>(i + 32) << " repeats another";
    }
    EXPECT_EQ(Width(' '), 3);
}

TEST_F(DefaultFont, CapitalsAndDigitsShareTheCapHeightAndDescendersGoBelow) {
    for (char c : std::string("ABCDEFGHIJKLMNOPRSTUVWXYZ0123456789bdfhklt")) {
        std::vector<int> rows = LitRows(c);
        // front() and back() below need at least one row.
        ASSERT_FALSE(rows.empty()) << c;
        EXPECT_EQ(rows.front(), 1) << c;
        EXPECT_EQ(rows.back(), 7) << c;
        // Rows 1 to 7 are seven rows, so this count also rules out a blank row in between.
        EXPECT_EQ(rows.size(), 7u) << c;
    }
    for (char c : std::string("acemnorsuvwxz")) {
        std::vector<int> rows = LitRows(c);
        EXPECT_EQ(rows.front(), 3) << c;
        EXPECT_EQ(rows.back(), 7) << c;
    }
    for (char c : std::string("gjpqy")) EXPECT_EQ(LitRows(c).back(), 9) << c;
    // font_sheet.cpp relies on this clear row when it shifts its wordmark up by one.
    for (int i = 0; i < font.glyphCount; ++i) {
        for (int col = 0; col < static_cast<int>(font.recs[i].width); ++col)
            EXPECT_FALSE(Lit(i, col, 0)) << "row 0 stays clear: " << static_cast<char>(i + 32);
    }
}

TEST_F(DefaultFont, NarrowAndWideLetters) {
    for (char c : std::string("ABCDEGHNOPRSTUVXYZ0123456789")) EXPECT_EQ(Width(c), 5) << c;
    // Below 3 means 1 or 2 columns, given the minimum of 1 checked above.
    for (char c : std::string("il!.,':")) EXPECT_LT(Width(c), 3) << c;
    EXPECT_GT(Width('M'), 5);
    EXPECT_GT(Width('W'), 5);
}

}  // namespace
