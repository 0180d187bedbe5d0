// The dot font: built once from raylib's default font, then text is drawn as one shape per
// lit pixel, measured in whole cells and centred on whole pixels.
#include "ui/theme.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/recording.h"
#include "ui/theme_internal.h"

namespace {

// Shared by all the functions below. BuildDotFont fills it, and GetDotFont and FindDotGlyph hand
// out references into it rather than copies.
DotFont font;

// A clip far larger than any window, for text drawn without one.
constexpr Rectangle NoClip{-1e30f, -1e30f, 3e30f, 3e30f};

// There is no alpha here, because ParseColorCode takes it from the base colour.
struct CodeColour {
    char letter;
    unsigned char r, g, b;
};

// The letter w must stay out of this table: ParseColorCode handles it first, as the way back to
// the base colour.
constexpr CodeColour codeColours[] = {
    {'b', 110, 170, 255}, {'c', 110, 215, 255}, {'g', 110, 225, 130}, {'o', 255, 160, 70},
    {'p', 255, 170, 170}, {'r', 255, 95, 95},   {'y', 255, 220, 90},
};

// Cells one byte advances the pen: its glyph width plus the one-cell gap.
inline int AdvanceCells(unsigned char byte) { return FindDotGlyph(byte).width + 1; }

}  // namespace

// Repeated calls are cheap and harmless once a build has succeeded. An early return leaves built
// false, so the next call tries again.
void BuildDotFont() {
    if (font.built) return;
    Font source = GetFontDefault();
    // Without glyphs there is nothing to build from yet (no graphics context); a later call,
    // once the context exists, builds the font.
    if (source.glyphs == nullptr || source.recs == nullptr || source.glyphCount <= 0) return;
    // Reads the texture's pixels back into main memory so that they can be tested one by one. This
    // copy belongs to the function and is released below.
    Image atlas = LoadImageFromTexture(source.texture);
    font.baseSize = source.baseSize > 0 ? source.baseSize : 10;
    for (int i = 0; i < source.glyphCount; ++i) {
        const int code = source.glyphs[i].value;
        // The table is indexed directly by character code, and FindDotGlyph looks up only bytes
        // below 128, so other codes are skipped.
        if (code < 0 || code > 127) continue;
        const Rectangle rec = source.recs[i];
        const int x = static_cast<int>(rec.x);
        const int y = static_cast<int>(rec.y);
        const int width = std::max(static_cast<int>(rec.width), 0);
        const int height = std::max(static_cast<int>(rec.height), 0);
        DotGlyph& glyph = font.glyphs[code];
        glyph.width = width;
        glyph.dots.clear();
        // Cell coordinates are stored in one byte each; a glyph cannot be larger than that.
        for (int row = 0; row < height && row < 256; ++row) {
            for (int column = 0; column < width && column < 256; ++column) {
                // A pixel counts as lit when it is more than about half opaque. Its position is
                // stored relative to the glyph's corner, not the atlas.
                if (GetImageColor(atlas, x + column, y + row).a > 128) {
                    // Dots form a flat list of column and row pairs, so readers must step by two
                    // and halve the size to get the number of dots.
                    glyph.dots.push_back(static_cast<uint8_t>(column));
                    glyph.dots.push_back(static_cast<uint8_t>(row));
                }
            }
        }
    }
    DotGlyph& space = font.glyphs[static_cast<unsigned char>(' ')];
    // A space without a width would advance the pen by just the gap; with 3 it advances 4 cells.
    if (space.width == 0) space.width = 3;
    UnloadImage(atlas);
    font.built = true;
    ++dotFontGeneration;
}

// Goes up when BuildDotFont completes; calls that return early leave it unchanged.
unsigned dotFontGeneration = 0;

const DotFont& GetDotFont() { return font; }

// Bytes from 128 up share one fallback glyph. Text is read bytewise, so a two-byte UTF-8 character
// takes two fallback glyphs.
const DotGlyph& FindDotGlyph(unsigned char byte) { return byte < 128 ? font.glyphs[byte] : font.fallback; }

// Writes cell coordinates, column in x and row in y, without scale or pen position. Dots beyond
// maxCount are left out, and the result is the number written.
int CopyDotGlyphDots(unsigned char byte, Vector2* out, int maxCount) {
    if (out == nullptr || maxCount <= 0) return 0;
    const DotGlyph& glyph = FindDotGlyph(byte);
    const int available = static_cast<int>(glyph.dots.size() / 2);
    const int count = std::min(available, maxCount);
    for (int i = 0; i < count; ++i) {
        out[i] = Vector2{static_cast<float>(glyph.dots[2 * i]), static_cast<float>(glyph.dots[2 * i + 1])};
    }
    return count;
}

// Recognises a three-byte code such as "{r}" at the start of text. With a base alpha of 128, "{r}"
// gives 255, 95, 95, 128. On false, colour is untouched and callers treat the brace as an ordinary
// character. The base is passed by value, so one variable may serve as both base and result.
bool ParseColorCode(std::string_view text, Color base, Color& colour) {
    if (text.size() < 3 || text[0] != '{' || text[2] != '}') return false;
    if (text[1] == 'w') {
        colour = base;
        return true;
    }
    for (const CodeColour& code : codeColours) {
        if (code.letter == text[1]) {
            colour = Color{code.r, code.g, code.b, base.a};
            return true;
        }
    }
    return false;
}

// Small dots become squares of side 2 * radius: a radius of 1 gives 2 x 2 pixels.
// DrawDotTextClipped repeats the 1.2 limit, so both places must change together.
void DrawDot(Vector2 centre, float radius, Color colour) {
    if (radius < 1.2f) {
        DrawRectangleV(Vector2{centre.x - radius, centre.y - radius}, Vector2{2 * radius, 2 * radius}, colour);
    } else {
        DrawCircleV(centre, radius, colour);
    }
}

// Expects a line without "\n", which would be counted as a glyph. Colour codes take no cells. The
// gap after the last glyph is included: glyphs 5 and 3 cells wide give 6 + 4 = 10, which
// CellsToWidth turns into 9 * scale.
int DotTextLineCells(std::string_view line) {
    int cells = 0;
    Color unused{};
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == '{' && ParseColorCode(line.substr(i), unused, unused)) {
            i += 3;
            continue;
        }
        cells += AdvanceCells(static_cast<unsigned char>(line[i]));
        ++i;
    }
    return cells;
}

float CellsToWidth(int cells, float scale) {
    // The gap after the last glyph does not count.
    return cells > 0 ? static_cast<float>(cells - 1) * scale : 0.0f;
}

float MeasureDotText(std::string_view text, float scale) {
    int widest = 0;
    std::size_t start = 0;
    // The "<=" lets empty text and the empty line after a final "\n" pass through once. After the
    // last line start is size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        widest = std::max(widest, DotTextLineCells(text.substr(start, end - start)));
        start = end + 1;
    }
    return CellsToWidth(widest, scale);
}

float MeasureDotText(const char* text, float scale) {
    return text == nullptr ? 0.0f : MeasureDotText(std::string_view(text), scale);
}

// Adds two cells between lines: a baseSize of 10 at scale 2 gives 24 pixels.
float DotLineHeight(float scale) { return static_cast<float>(font.baseSize + 2) * scale; }

void DrawDotTextClipped(std::string_view text, Vector2 topLeft, float scale, Color colour, Rectangle clip) {
    if (text.empty()) return;
    // Records the whole text, colour codes included, at its unclipped size, and drawing then goes
    // on as usual. The last line counts without its line gap. The copy supplies the terminating
    // zero that a string_view need not have.
    if (IsRecording()) {
        const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        const float height = static_cast<float>(lines - 1) * DotLineHeight(scale) + font.baseSize * scale;
        std::string copy(text);
        RecordText(copy.c_str(), topLeft.x, topLeft.y, MeasureDotText(text, scale), height, scale, colour);
    }
    // A dot fills 0.38 of a cell to each side but is at least one pixel wide: scale 1 gives 0.5
    // and squares, scale 4 gives 1.52 and circles.
    const float radius = std::max(0.38f * scale, 0.5f);
    const bool squares = radius < 1.2f;
    const float lineStep = DotLineHeight(scale);
    // A glyph's dots stay inside its cells widened by one radius; one more pixel keeps glyphs
    // that touch the clip's edge pixels.
    const float margin = radius + 1.0f;
    const float clipLeft = clip.x - margin;
    const float clipRight = clip.x + clip.width + margin;
    const float clipTop = clip.y - margin;
    const float clipBottom = clip.y + clip.height + margin;
    Color current = colour;
    float penX = topLeft.x;
    float penY = topLeft.y;
    std::size_t i = 0;
    while (i < text.size()) {
        if (penY > clipBottom) break;  // this line and all later ones are below the clip
        // Lines above the clip are still walked byte by byte, since a colour code in them stays in
        // force on later lines.
        const bool lineVisible = penY + lineStep >= clipTop;
        for (; i < text.size(); ++i) {
            const unsigned char byte = static_cast<unsigned char>(text[i]);
            if (byte == '\n') break;
            // The call's own colour is the base, not the current one, so "{w}" returns to it after
            // any other code.
            if (byte == '{' && ParseColorCode(text.substr(i), colour, current)) {
                // Two steps here and one from the loop pass the three bytes of the code.
                i += 2;
                continue;
            }
            const DotGlyph& glyph = FindDotGlyph(byte);
            const float advance = (glyph.width + 1) * scale;
            if (lineVisible && penX <= clipRight && penX + advance >= clipLeft) {
                const uint8_t* dot = glyph.dots.data();
                const uint8_t* end = dot + glyph.dots.size();
                for (; dot < end; dot += 2) {
                    // The half cell puts the dot in the middle of its cell: column 2 at scale 4
                    // lies 10 pixels right of the pen.
                    const float cx = penX + (dot[0] + 0.5f) * scale;
                    const float cy = penY + (dot[1] + 0.5f) * scale;
                    if (squares) {
                        DrawRectangleV(Vector2{cx - radius, cy - radius}, Vector2{2 * radius, 2 * radius}, current);
                    } else {
                        DrawCircleV(Vector2{cx, cy}, radius, current);
                    }
                }
            }
            // The pen also moves past glyphs outside the clip, or the visible ones after them
            // would shift left.
            penX += advance;
        }
        if (i < text.size()) {  // a line break
            ++i;
            penX = topLeft.x;
            penY += lineStep;
        }
    }
}

void DrawDotText(std::string_view text, Vector2 topLeft, float scale, Color colour) {
    DrawDotTextClipped(text, topLeft, scale, colour, NoClip);
}

void DrawDotText(const char* text, Vector2 topLeft, float scale, Color colour) {
    if (text != nullptr) DrawDotText(std::string_view(text), topLeft, scale, colour);
}

void DrawDotTextCentered(std::string_view text, Vector2 centre, float scale, Color colour) {
    const float width = MeasureDotText(text, scale);
    // Rounding the corner keeps dots on the same pixel pattern wherever the text is centred: a
    // width of 45 around x = 100 gives 77.5, rounded to 78. The height used is that of one line
    // without its gap.
    const float x = std::round(centre.x - width / 2);
    const float y = std::round(centre.y - font.baseSize * scale / 2);
    DrawDotText(text, Vector2{x, y}, scale, colour);
}

void DrawDotTextCentered(const char* text, Vector2 centre, float scale, Color colour) {
    if (text != nullptr) DrawDotTextCentered(std::string_view(text), centre, scale, colour);
}
