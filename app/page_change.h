// The page change and the status line: the one way the shell enters a page, and the writers
// of the line through which requests and replies speak to the player. Built on the app state.
#pragma once

#include <string>

#include "app/app_state.h"

// The only page change: sets the page, empties the status (ColorDim), focuses field 1, resets
// the document scroll, empties the code on the code pages (verification, account created, new
// password) and asks the link for the document of Terms, Privacy and Code of Conduct.
void EnterPage(AppState& app, PageId page);

// Puts text into the status line in colour.
void SetStatus(AppState& app, const std::string& text, Color colour);

// Puts a status the link answered into the status line, in its colour.
void ShowLinkStatus(AppState& app, const LinkStatus& status);
