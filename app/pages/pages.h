// The launcher's pages: log-in and home, sign-up with its documents, e-mail verification,
// password recovery and the ban notice. Each is drawn every frame and reads input as it draws.
#pragma once

#include <string>

#include "app/app_state.h"
#include "app/game_supervision.h"

// Draws the current page (the main loop has already shifted every page but the home page).
void DrawPage(AppState& app, const GameStatus& status);
// Draws the current page where the window shows it: the home page as it is, every other page
// below the title bar, with the mouse and the widgets' content offset moved down with it.
void DrawPageInWindow(AppState& app, const GameStatus& status);

// Home page in window coordinates: banner, then the first view that applies (launcher offer,
// launcher progress, game progress, ban notice, "Logging in...", guest view, player view),
// then the update detail, connection notice and status line unless the update is busy.
void DrawHomePage(AppState& app, const GameStatus& status);
// The log-in form: username, password, "Keep me logged in", Log in, sign-up and recovery links.
void DrawLogInPage(AppState& app);
// The footer's "Log out" link: only on the home page for a signed-in, idle player.
void DrawLogOutLink(AppState& app, const GameStatus& status);

// The first rule of sign-up step 1 that the typed values break, or empty when all hold.
std::string ValidateSignUp(const AppState& app);
// Sign-up step 1: username, nickname, password and e-mail, then Next.
void DrawSignUpDetailsPage(AppState& app);
// A server document in a scroll box: Terms and Privacy (steps 2 and 3) or the code of conduct.
void DrawDocumentPage(AppState& app);
// The e-mail code entry, after sign-up (AccountCreatedPage) or for an unverified log-in.
void DrawVerifyPage(AppState& app);

// Asks the server to mail a reset code to the account named by username or e-mail.
void DrawForgotPasswordPage(AppState& app);
// Sets a new password with the mailed code.
void DrawNewPasswordPage(AppState& app);

// The ban notice's full text: who, why, by whom, until when, and where to complain.
std::string BuildBanText(const AppState& app);
// The home page's ban notice: headline, the text in a scroll box, code of conduct, disabled PLAY.
void DrawBanNotice(AppState& app);
