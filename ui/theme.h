// The launcher's look: the palette, the dot font with its inline colour codes, dot text,
// dot lines and dot rectangles, and the header banner. Built on gfx/ (raylib's API).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "raylib.h"

// The launcher's one window, which never changes size, and the custom title bar across its top;
// every page but the home page is drawn below the title bar.
inline constexpr int WindowWidth = 760;
inline constexpr int WindowHeight = 560;
inline constexpr int TitleBarHeight = 30;

// Palette. Every colour is opaque.
inline constexpr Color ColorBackground{27, 27, 27, 255};  // the window is cleared to it every frame
inline constexpr Color ColorTitleBar{38, 38, 38, 255};    // the 30-pixel custom title bar
inline constexpr Color ColorEdge{52, 52, 52, 255};        // rule under the title bar, window border
inline constexpr Color ColorFooter{22, 22, 22, 255};      // footer band at the bottom of the window
inline constexpr Color ColorFieldFill{35, 35, 35, 255};   // fill of text fields and of the scroll box
inline constexpr Color ColorText{235, 235, 235, 255};     // main text, button labels, hovered outlines
inline constexpr Color ColorDim{120, 120, 120, 255};      // labels, hints, idle outlines, links
inline constexpr Color ColorGood{110, 225, 130, 255};     // focus, hover, success, filled cells
inline constexpr Color ColorBad{255, 120, 120, 255};      // errors
inline constexpr Color ColorWarn{235, 215, 80, 255};      // the "Updating" state title

// One glyph of the dot font: its advance width in cells and its lit cells, stored flat as
// column, row, column, row, ... in row-major order (row 0 at the top).
struct DotGlyph {
    int width = 0;
    std::vector<uint8_t> dots;
};

// The only font: one entry per byte 0..127 plus an empty fallback for bytes 128..255.
struct DotFont {
    DotGlyph glyphs[128];
    DotGlyph fallback;  // width 0, no dots
    int baseSize = 10;  // glyph height in cells
    bool built = false;
};

// Builds the dot font from raylib's default font (every lit pixel becomes a dot). Needs the
// graphics context (window or recording backend); calls after the first do nothing.
void BuildDotFont();

// The process-wide dot font (empty glyphs and baseSize 10 until BuildDotFont has run).
const DotFont& GetDotFont();

// The glyph drawn for a byte: its entry for 0..127, the empty fallback for 128..255.
const DotGlyph& FindDotGlyph(unsigned char byte);

// Copies at most maxCount of the glyph's dots as (column, row) float pairs into out and
// returns how many were copied.
int CopyDotGlyphDots(unsigned char byte, Vector2* out, int maxCount);

// When text[0..2] is a colour code ("{", a letter of the colour table, "}"), sets colour to
// what it selects ("{w}" gives base back; the others keep base's alpha) and returns true.
bool ParseColorCode(std::string_view text, Color base, Color& colour);

// Draws one dot centred on the point: a square below radius 1.2, a filled circle from there.
void DrawDot(Vector2 centre, float radius, Color colour);

// Draws a text of dots with its top-left corner at topLeft: "\n" starts a new line, colour
// codes switch the colour (which carries across line breaks), bytes 128..255 and control bytes
// draw nothing and advance one cell. Also records the text as given (colour codes included)
// for the recording backend, with its measured width and the height of its lines.
void DrawDotText(std::string_view text, Vector2 topLeft, float scale, Color colour);
void DrawDotText(const char* text, Vector2 topLeft, float scale, Color colour);  // nullptr draws nothing

// Draws the text centred on the point: horizontally on its widest line, vertically on the
// height of one line; the corner is rounded to whole pixels.
void DrawDotTextCentered(std::string_view text, Vector2 centre, float scale, Color colour);
void DrawDotTextCentered(const char* text, Vector2 centre, float scale, Color colour);

// Width in pixels of the widest line; colour codes measure zero; an empty text measures 0.
float MeasureDotText(std::string_view text, float scale);
float MeasureDotText(const char* text, float scale);

// Distance from one line of dot text to the next: (baseSize + 2) x scale.
float DotLineHeight(float scale);

// A line of evenly spread dots with one on each end: round(length / max(spacing, 1)) gaps,
// at least one.
void DrawDotLine(Vector2 from, Vector2 to, float spacing, float radius, Color colour);

// The outline of a rectangle as four dot lines, clockwise from the top-left corner; the right
// and bottom edges are x + width and y + height.
void DrawDotRect(Rectangle rect, float spacing, float radius, Color colour);

// The header band across the 760-pixel window: a dot grid, the logo tile and the "VANTOR"
// wordmark centred on x = 380.
void DrawBanner(float top, float height);
