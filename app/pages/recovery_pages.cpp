// Password recovery: asking for a reset code, then setting a new password with it.

#include "app/pages/page_helpers.h"
#include "app/pages/pages.h"
#include "ui/theme.h"
#include "ui/widgets.h"

// Draws the two recovery steps: asking for a mailed code, then setting a new password with it.
// Both work on the same username field, so the name typed in the first step is still there in the
// second. Replies move the player on: a reply handled on the first page opens the second, and a
// changed password leads back to the log-in.
void DrawForgotPasswordPage(AppState& app) {
    PageText("FORGOT PASSWORD", 380, 60, 4, ColorText);
    PageText("We'll mail a code to the account's email.", 380, 108, 1.7f, ColorDim);
    const bool enter = TextField(Rectangle{200, 160, 360, 34}, "Username or email", app.username, 1);
    const bool can = !app.requestInFlight && !app.username.text.empty();
    const bool clicked = Button(Rectangle{260, 220, 240, 46}, "Send the code", can, 2.4f, ColorText);
    if ((clicked || enter) && can) SendAccountRequest(app, AccountRequestKind::SendResetCode);
    // Skips the request for a player who already has a code, but still wants a name; with an empty
    // field the click does nothing.
    if (LinkButton(380, 296, "I have a code") && !app.username.text.empty()) {
        EnterPage(app, PageId::NewPasswordPage);
    }
    DrawStatusLineAt(app, 350);
    if (LinkButton(380, 480, "< Back to log in") || EscapePressed()) EnterPage(app, PageId::LogInPage);
}

void DrawNewPasswordPage(AppState& app) {
    PageText("A NEW PASSWORD", 380, 46, 4, ColorText);
    // Enter does nothing in these fields: the change needs the button.
    TextField(Rectangle{80, 120, 290, 32}, "Username", app.username, 1);
    TextField(Rectangle{390, 120, 290, 32}, "Code from the mail", app.code, 2);
    TextField(Rectangle{80, 184, 290, 32}, "New password (8 or more)", app.newPassword, 3);
    TextField(Rectangle{390, 184, 290, 32}, "The new password again", app.newPasswordAgain, 4);

    const std::string& first = app.newPassword.text;
    const std::string& again = app.newPasswordAgain.text;
    // Sizes count bytes, and the code must be exactly 6 long: "abcdefgh" typed twice with "12345"
    // keeps the button disabled.
    const bool can = first.size() >= 8 && first == again && app.code.text.size() == 6 && !app.requestInFlight;
    if (Button(Rectangle{260, 240, 240, 46}, "Change password", can, 2.2f, ColorText) && can) {
        SendAccountRequest(app, AccountRequestKind::SetNewPassword);
    }
    // Silent until the second field has text, so the first password can be typed without a
    // complaint.
    if (!again.empty() && again != first) PageText("The two passwords differ", 380, 300, 1.5f, ColorBad);
    DrawStatusLineAt(app, 330);
    if (LinkButton(380, 480, "< Back to log in") || EscapePressed()) EnterPage(app, PageId::LogInPage);
}
