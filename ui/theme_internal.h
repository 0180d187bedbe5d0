// Pieces of the dot text that the widgets and text helpers share but pages do not use:
// whole-cell measuring, the font's build generation and drawing limited to a band of rows.
#pragma once

#include <string_view>

#include "raylib.h"

// Increases each time the dot font is built, so caches of measured text can notice.
extern unsigned dotFontGeneration;

// Cells one line of text (no "\n") advances the pen, colour codes skipped.
int DotTextLineCells(std::string_view line);

// MeasureDotText's width of a line of the given cells: (cells - 1) x scale, 0 for none.
float CellsToWidth(int cells, float scale);

// DrawDotText, but dots of glyphs wholly outside the clip rectangle (page coordinates) are
// not drawn; colour codes there still take effect. Under a scissor to that rectangle the picture
// is the same as DrawDotText's. The whole text is recorded.
void DrawDotTextClipped(std::string_view text, Vector2 topLeft, float scale, Color colour, Rectangle clip);
