// Renders the default font into a PNG for looking at the glyph designs: every glyph at
// scale 1, as dots at 1.4, 2, 3 and 4.5 (the launcher's text sizes) and the 9x "VANTOR"
// wordmark. Usage: gfx_font_sheet out.png (run it under tests/with-xvfb without a display).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/raylib.h"
#include "gfx/rlgl.h"

namespace {

// Reads the default font's atlas back into per-character lists of lit pixels, then redraws text
// from those lists and saves the window as a PNG. LoadGlyphs fills the shared glyphs table,
// indexed by character code, and must run before Text, Pixels or the wordmark loops. Until then,
// entries are empty and draw nothing. The exit code tells whether the export worked.
struct Glyph {
    int width = 0;
    std::vector<std::pair<int, int>> dots;
};
std::vector<Glyph> glyphs(128);

// Dots are stored relative to the glyph's own rectangle, so drawing needs only a pen position and
// a scale. Codes above 127 are skipped because the table has 128 entries.
void LoadGlyphs() {
    Font font = GetFontDefault();
    Image atlas = LoadImageFromTexture(font.texture);
    for (int i = 0; i < font.glyphCount; ++i) {
        int code = font.glyphs[i].value;
        if (code > 127) continue;
        Rectangle r = font.recs[i];
        Glyph& g = glyphs[code];
        g.width = static_cast<int>(r.width);
        for (int row = 0; row < static_cast<int>(r.height); ++row)
            for (int col = 0; col < g.width; ++col)
                if (GetImageColor(atlas, static_cast<int>(r.x) + col, static_cast<int>(r.y) + row).a > 128)
                    g.dots.push_back({col, row});
    }
    UnloadImage(atlas);
}

// Small dots become squares of side 2r. With the radii from Text, scale 3 gives 1.14 and a square,
// while 4.5 gives 1.71 and a circle.
void Dot(float cx, float cy, float r, Color c) {
    if (r < 1.2f)
        DrawRectangleV({cx - r, cy - r}, {2 * r, 2 * r}, c);
    else
        DrawCircleV({cx, cy}, r, c);
}

// The half-pixel offset centres each dot in its cell. The pen moves by the width plus one blank
// column, so a 5-wide glyph at scale 2 advances 12. The returned width includes that last gap.
float Text(const std::string& text, float x, float y, float scale, Color c) {
    float r = std::max(0.38f * scale, 0.5f);
    float pen = x;
    for (unsigned char ch : text) {
        // Bytes above 127 take no space at all, so the text after them closes up.
        if (ch > 127) continue;
        for (auto [col, row] : glyphs[ch].dots) Dot(pen + (col + 0.5f) * scale, y + (row + 0.5f) * scale, r, c);
        pen += (glyphs[ch].width + 1) * scale;
    }
    return pen - x;
}

// Bytes must be below 128, since they index the table directly; main passes 32 to 126.
void Pixels(const std::string& text, int x, int y, int zoom, Color c) {
    int pen = x;
    for (unsigned char ch : text) {
        for (auto [col, row] : glyphs[ch].dots) DrawRectangle(pen + col * zoom, y + row * zoom, zoom, zoom, c);
        pen += (glyphs[ch].width + 1) * zoom;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* out = argc > 1 ? argv[1] : "font_sheet.png";
    // raylib reads these flags when the window is created, so they come before InitWindow.
    SetConfigFlags(FLAG_MSAA_4X_HINT | FLAG_WINDOW_UNDECORATED);
    SetTraceLogLevel(LOG_WARNING);
    InitWindow(760, 560, "font sheet");
    LoadGlyphs();
    const Color text{235, 235, 235, 255};
    BeginDrawing();
    ClearBackground({27, 27, 27, 255});
    std::string all;
    for (int c = 32; c < 127; ++c) all += static_cast<char>(c);
    // The first 48 characters run from space to 'O', and the other 47 from 'P' to '~'.
    Pixels(all.substr(0, 48), 6, 4, 2, text);
    Pixels(all.substr(48), 6, 28, 2, text);
    Text("The quick brown fox jumps over the lazy dog. 0123456789", 8, 54, 1.4f, text);
    Text("Log in  Sign up  Forgot password?  Remember me  PLAY", 8, 74, 2.0f, {120, 120, 120, 255});
    Text("Downloading 48.2 MB of 1.3 GB (37%) EC:D0001", 8, 100, 2.0f, {110, 225, 130, 255});
    Text("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 8, 130, 3.0f, text);
    Text("abcdefghijklmnopqrstuvwxyz", 8, 170, 3.0f, text);
    Text("0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", 8, 210, 3.0f, text);
    Text("Welcome back, Wanderer", 8, 250, 4.5f, text);
    Text("Vantor gjpqy Milling", 8, 305, 4.5f, {255, 220, 90, 255});
    // The banner wordmark: glow passes, then the dots.
    float x = 110, y = 380;
    // All glow is laid down before any dot, so a neighbour's glow never tints a finished dot.
    for (int pass = 0; pass < 2; ++pass) {
        float pen = x;
        for (char ch : std::string("VANTOR")) {
            for (auto [col, row] : glyphs[static_cast<unsigned char>(ch)].dots) {
                // Capitals leave row 0 empty, so row 1 is moved up to start at y: its centre is y
                // + 4.5.
                float cx = pen + (col + 0.5f) * 9, cy = y + (row - 1 + 0.5f) * 9;
                if (pass == 0) {
                    DrawCircleV({cx, cy}, 9.72f, {255, 255, 255, 10});
                    DrawCircleV({cx, cy}, 6.48f, {255, 255, 255, 22});
                } else {
                    DrawCircleV({cx, cy}, 3.6f, {232, 232, 232, 255});
                }
            }
            pen += (glyphs[static_cast<unsigned char>(ch)].width + 1) * 9;
        }
    }
    // raylib queues draws in a batch. Without this flush the screen read below could miss them,
    // and it happens before EndDrawing swaps the buffers.
    rlDrawRenderBatchActive();
    Image shot = LoadImageFromScreen();
    bool ok = ExportImage(shot, out);
    UnloadImage(shot);
    EndDrawing();
    CloseWindow();
    std::printf("%s %s\n", ok ? "wrote" : "could not write", out);
    return ok ? 0 : 1;
}
