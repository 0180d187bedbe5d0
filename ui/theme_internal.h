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

// DrawDotText, but the dots of lines wholly above bandTop or below bandBottom (page y) are not
// drawn; colour codes in them still take effect. Under a clip to the band the picture is the
// same as DrawDotText's. The whole text is recorded.
void DrawDotTextInBand(std::string_view text, Vector2 topLeft, float scale, Color colour, float bandTop,
                       float bandBottom);
