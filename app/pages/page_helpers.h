// Small pieces the pages share: centred texts, the status line and the Escape key.
// Built on ui/ and the shell's page change and account actions.
#pragma once

#include <string>

#include "app/account_actions.h"
#include "app/app_state.h"
#include "app/page_change.h"
#include "gfx/raylib.h"

// The widest line that, centred on x, keeps 20 pixels from both edges of the window.
float RoomAround(float x);
// Draws text centred on (x, y) with the dot font. A text too wide for the window there (a
// path, a server's text) is shortened to fit (FitDotLine), so nothing runs off an edge.
void PageText(const std::string& text, float x, float y, float scale, Color colour);
// Draws the status line centred at (380, y), scale 1.6, in its colour, when it has text. A long
// one wraps onto at most maxLines lines, each one line height lower.
void DrawStatusLineAt(const AppState& app, float y, int maxLines = 3);
// True when Escape was pressed in this frame: "back" on pages that have a back link.
bool EscapePressed();
