// Text operations shared by pages and widgets: word wrapping of dot text with the colour carry,
// wrapped drawing and height, front elision, date and megabyte formatting. Built on ui/theme.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_text.h"
#include "raylib.h"

// Breaks the text into lines no wider than maxWidth at the scale, at spaces; a word wider than
// maxWidth is broken where a line is full (unless it holds a colour code, then it stands alone,
// unbroken). A wrapped line starts with the last colour code seen.
std::string WrapDotText(std::string_view text, float maxWidth, float scale);

// Draws the wrapped text at topLeft and returns its height: lines x DotLineHeight(scale).
float DrawWrappedDotText(std::string_view text, Vector2 topLeft, float maxWidth, float scale, Color colour);

// The height the wrapped text would take; an empty text is one line high.
float MeasureWrappedDotTextHeight(std::string_view text, float maxWidth, float scale);

// The text when it fits maxWidth, else "..." and as much of its end as fits (at least its
// last 4 bytes when it had 5 or more).
std::string ElideFront(std::string_view text, float maxWidth, float scale);

// The text when it fits maxWidth on one line; else shortened to fit: first the folders of its
// path (from the first to the last word holding "/" or "\") lose bytes from their middle to
// "...", then the whole path, and when that is not enough the middle of the whole text, so the
// line keeps its start and its end (a countdown, say).
std::string FitDotLine(std::string_view text, float maxWidth, float scale);

// The text wrapped into at most maxLines lines no wider than maxWidth; when it needs more, the
// last line ends in "..." where the room ends. An empty text gives one empty line.
std::vector<std::string> FitDotLines(std::string_view text, float maxWidth, float scale, int maxLines);

// Local date and time such as "Mar 05, 2026 14:07" (English months on every system); empty
// for times before 1970 or after the year 3000, which the platform cannot convert.
std::string FormatDateTime(int64_t secondsSince1970);

// A speed in megabytes (1048576 bytes) a second with one decimal, such as "1.7 MB/s".
std::string FormatSpeed(double bytesPerSecond);
// Time left, rounded up: "31 s left" under a minute, "5 min left" under an hour, then
// "2 h 5 min left".
std::string FormatTimeLeft(double seconds);

// FormatMegabytes, the byte count in units of 1048576 with one decimal, such as "1.5 MB", is
// platform/byte_text.h's, so the updater's sentences write figures the same way.
