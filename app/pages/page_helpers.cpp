// Shared page helpers: text placement and the status line.

#include "app/pages/page_helpers.h"

#include "ui/theme.h"

void PageText(const std::string& text, float x, float y, float scale, Color colour) {
    if (text.empty()) return;
    DrawDotTextCentered(text.c_str(), Vector2{x, y}, scale, colour);
}

void DrawStatusLineAt(const AppState& app, float y) { PageText(app.status.text, 380, y, 1.6f, app.status.colour); }

bool EscapePressed() { return IsKeyPressed(KEY_ESCAPE); }
