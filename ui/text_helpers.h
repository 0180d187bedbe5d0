// Text operations shared by pages and widgets: word wrapping of dot text with the colour carry,
// wrapped drawing and height, front elision, date and megabyte formatting. Built on ui/theme.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "raylib.h"

// Breaks the text into lines no wider than maxWidth at the scale, at spaces only; a word wider
// than maxWidth stands alone, unbroken. A wrapped line starts with the last colour code seen.
std::string WrapDotText(std::string_view text, float maxWidth, float scale);

// Draws the wrapped text at topLeft and returns its height: lines x DotLineHeight(scale).
float DrawWrappedDotText(std::string_view text, Vector2 topLeft, float maxWidth, float scale, Color colour);

// The height the wrapped text would take; an empty text is one line high.
float MeasureWrappedDotTextHeight(std::string_view text, float maxWidth, float scale);

// The text when it fits maxWidth, else "..." and as much of its end as fits (at least its
// last 4 bytes when it had 5 or more).
std::string ElideFront(std::string_view text, float maxWidth, float scale);

// Local date and time such as "Mar 05, 2026 14:07" (English months on every system); empty
// for times before 1970 or after the year 3000, which the platform cannot convert.
std::string FormatDateTime(int64_t secondsSince1970);

// The byte count in units of 1048576 with one decimal, such as "1.5 MB".
std::string FormatMegabytes(uint64_t bytes);
