// Dot lines, dot rectangle outlines and the header banner with its grid, logo tile and wordmark.
#include <algorithm>
#include <cmath>

#include "gfx/recording.h"
#include "ui/logo.h"
#include "ui/theme.h"

namespace {

// More dots than any line across the window needs; keeps a runaway length from looping.
constexpr double MaxDotLineGaps = 100000;

// Pixels per font cell in the banner. The glow and dot radii in DrawBanner are plain pixel values,
// so they do not follow a change here.
constexpr float BannerScale = 9;
// The buffers and loops in DrawBanner are written for exactly six letters; a word of another
// length needs them changed too.
constexpr const char* Wordmark = "VANTOR";

}  // namespace

// Divides the line into a whole number of equal gaps, so both ends get a dot and the real spacing
// may differ from the one asked for. A length of 100 at spacing 30 gives 3 gaps of about 33.3 and
// 4 dots. A line of no length draws two dots on the same point.
void DrawDotLine(Vector2 from, Vector2 to, float spacing, float radius, Color colour) {
    // Computed in double so that squaring large float coordinates does not overflow.
    const double dx = static_cast<double>(to.x) - from.x;
    const double dy = static_cast<double>(to.y) - from.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (!std::isfinite(length)) return;
    double gaps = std::round(length / std::max(static_cast<double>(spacing), 1.0));
    if (!(gaps >= 2)) gaps = 1;  // also catches a NaN spacing
    // The limit is applied before the cast, because converting a double beyond the range of int is
    // undefined. As n is at least 1, the division below is valid.
    const int n = static_cast<int>(std::min(gaps, MaxDotLineGaps));
    for (int i = 0; i <= n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        DrawDot(Vector2{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t}, radius, colour);
    }
}

// Each side chooses its own gaps: 100 x 45 at spacing 30 gets gaps of 33.3 across and 22.5 down.
// Neighbouring sides both draw their shared corner.
void DrawDotRect(Rectangle rect, float spacing, float radius, Color colour) {
    const Vector2 topLeft{rect.x, rect.y};
    const Vector2 topRight{rect.x + rect.width, rect.y};
    const Vector2 bottomRight{rect.x + rect.width, rect.y + rect.height};
    const Vector2 bottomLeft{rect.x, rect.y + rect.height};
    DrawDotLine(topLeft, topRight, spacing, radius, colour);
    DrawDotLine(topRight, bottomRight, spacing, radius, colour);
    DrawDotLine(bottomRight, bottomLeft, spacing, radius, colour);
    DrawDotLine(bottomLeft, topLeft, spacing, radius, colour);
}

void DrawBanner(float top, float height) {
    DrawRectangleV(Vector2{0, top}, Vector2{WindowWidth, height}, Color{10, 10, 10, 255});

    for (float y = top + 11; y < top + height; y += 22) {
        for (float x = 11; x < WindowWidth; x += 22) DrawCircleV(Vector2{x, y}, 1.4f, Color{34, 66, 44, 255});
    }

    // The wordmark's height is that of the rows its letters actually use.
    Vector2 letterDots[6][128];
    int letterDotCounts[6] = {};
    int smallestRow = 1 << 30;
    int largestRow = -1;
    for (int k = 0; k < 6; ++k) {
        letterDotCounts[k] = CopyDotGlyphDots(static_cast<unsigned char>(Wordmark[k]), letterDots[k], 128);
        for (int i = 0; i < letterDotCounts[k]; ++i) {
            smallestRow = std::min(smallestRow, static_cast<int>(letterDots[k][i].y));
            largestRow = std::max(largestRow, static_cast<int>(letterDots[k][i].y));
        }
    }
    if (largestRow < 0) return;

    const float h = static_cast<float>(largestRow - smallestRow + 1) * BannerScale;
    const float m = h + 8;
    const float cy = top + height / 2;
    const float t = MeasureDotText(Wordmark, BannerScale);
    const float u = std::round(380 - (t + m + 24) / 2);

    const Rectangle tile{u, cy - m / 2, m, m};
    DrawRectangleRounded(tile, LogoRoundness, 8, LogoTileFill);
    DrawRectangleRoundedLinesEx(tile, LogoRoundness, 8, LogoEdgeWidth, LogoTileEdge);

    // The logo: the initial V on a 4 x 4 grid of squares.
    const float pitch = (m - 2 * LogoInset) / 4;
    const float side = LogoSquareShare * pitch;
    for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < 4; ++k) {
            const Vector2 corner{u + LogoInset + (k + 0.5f) * pitch - side / 2,
                                 cy - m / 2 + LogoInset + (j + 0.5f) * pitch - side / 2};
            DrawRectangleV(corner, Vector2{side, side}, LogoSquareLit(j, k) ? LogoSquareOn : LogoSquareOff);
        }
    }

    // The wordmark: a soft glow under every dot first, then the dots themselves.
    const float markLeft = u + m + 24;
    const float markTop = cy - h / 2;
    const Color markColour{232, 232, 232, 255};
    RecordText(Wordmark, markLeft, markTop, t, h, BannerScale, markColour);
    for (int pass = 0; pass < 2; ++pass) {
        float penX = markLeft;
        for (int k = 0; k < 6; ++k) {
            for (int i = 0; i < letterDotCounts[k]; ++i) {
                const Vector2 centre{penX + (letterDots[k][i].x + 0.5f) * BannerScale,
                                     markTop + (letterDots[k][i].y - smallestRow + 0.5f) * BannerScale};
                if (pass == 0) {
                    DrawCircleV(centre, 9.72f, Color{255, 255, 255, 10});
                    DrawCircleV(centre, 6.48f, Color{255, 255, 255, 22});
                } else {
                    DrawCircleV(centre, 3.6f, markColour);
                }
            }
            const char letter[2] = {Wordmark[k], '\0'};
            penX += MeasureDotText(letter, BannerScale) + BannerScale;
        }
    }
}
