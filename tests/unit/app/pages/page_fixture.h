// A page test fixture on the recording backend: an AppState with an unconnected link, one
// frame drawn exactly as the main loop draws a page, and finders for the texts it drew.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/game_supervision.h"
#include "app/pages/pages.h"
#include "gfx/recording.h"
#include "tests/support/server_link_access.h"
#include "ui/theme.h"

// Page coordinates run from the bottom of the 30-pixel title bar on every page but home.
inline constexpr float PageShift = TitleBarHeight;

class PageTest : public testing::Test {
public:
    // The Text command of exactly this string, or nullptr.
    static const DrawCommand* FindText(const std::vector<DrawCommand>& commands, const std::string& text);
    // True when some Text command contains this part.
    static bool HasTextContaining(const std::vector<DrawCommand>& commands, const std::string& part);

protected:
    void SetUp() override;
    void TearDown() override;

    // Draws one frame of the current page with this input (mouse in page coordinates) and
    // returns what it drew; the footer's "Log out" link is drawn too.
    std::vector<DrawCommand> Frame(ScriptedFrame input = {});
    // A click at page coordinates: a frame with the button down, then one releasing it.
    std::vector<DrawCommand> Click(float x, float y);
    // A quick click at page coordinates: the button goes down and up before one frame.
    std::vector<DrawCommand> QuickClick(float x, float y);
    // A frame in which this key is pressed (after a frame with it up).
    std::vector<DrawCommand> Press(int key);
    // Types the characters into the focused field.
    void Type(const std::string& text);
    // Moves to a page the way the player does (EnterPage), then draws it once.
    void Enter(PageId page);

    AppState app;
    GameStatus status;
};

// Asserts a text centred at page point (cx, cy) with this scale and colour (window coordinates
// are page coordinates + shift).
void ExpectCentredText(const std::vector<DrawCommand>& commands, const std::string& text, float cx, float cy,
                       float scale, Color colour, float shift);

bool SameColour(Color a, Color b);
