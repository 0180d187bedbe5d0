// Shared page helpers: text placement and the status line.

#include "app/pages/page_helpers.h"

#include <algorithm>
#include <vector>

#include "ui/text_helpers.h"
#include "ui/theme.h"

namespace {

// Places centred text so that it keeps a margin from the window's edges, with long text shortened
// or, for the status line, wrapped.
constexpr float EdgeMargin = 20;

}  // namespace

// The nearer edge sets the limit, doubled because centred text grows both ways: x = 80 near the
// left edge gives 2 * (80 - 20) = 120.
float RoomAround(float x) { return 2 * (std::min(x, WindowWidth - x) - EdgeMargin); }

void PageText(const std::string& text, float x, float y, float scale, Color colour) {
    if (text.empty()) return;
    DrawDotTextCentered(FitDotLine(text, RoomAround(x), scale), Vector2{x, y}, scale, colour);
}

void DrawStatusLineAt(const AppState& app, float y, int maxLines) {
    if (app.status.text.empty()) return;
    const std::vector<std::string> lines = FitDotLines(app.status.text, RoomAround(380), 1.6f, maxLines);
    for (const std::string& line : lines) {
        DrawDotTextCentered(line, Vector2{380, y}, 1.6f, app.status.colour);
        y += DotLineHeight(1.6f);
    }
}

bool EscapePressed() { return IsKeyPressed(KEY_ESCAPE); }
