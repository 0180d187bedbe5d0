// The log-in form.

#include "app/pages/page_helpers.h"
#include "app/pages/pages.h"
#include "ui/theme.h"
#include "ui/widgets.h"

// Draws the log-in form and reads its input in the same pass, with the typed values kept in the
// application state between frames. A log-in goes out through SendAccountRequest, and the answer
// comes back later through the reply handling.
void DrawLogInPage(AppState& app) {
    PageText("LOG IN", 380, 60, 4.5f, ColorText);
    const bool enter1 = TextField(Rectangle{200, 130, 360, 34}, "Username", app.username, 1);
    const bool enter2 = TextField(Rectangle{200, 196, 360, 34}, "Password", app.password, 2);
    CheckBox(200, 246, "Keep me logged in", app.keepLoggedIn);

    const bool can = !app.requestInFlight && !app.username.text.empty() && !app.password.text.empty();
    const bool clicked = Button(Rectangle{200, 286, 360, 46}, "Log in", can, 2.6f, ColorText);
    // Enter in either field bypasses the button, so can is tested again here.
    if ((clicked || enter1 || enter2) && can) SendAccountRequest(app, AccountRequestKind::PasswordLogIn);

    if (LinkButton(290, 360, "Need an account?")) EnterPage(app, PageId::SignUpDetailsPage);
    if (LinkButton(480, 360, "Forgot password?")) EnterPage(app, PageId::ForgotPasswordPage);
    if (LinkButton(380, 480, "< Back") || EscapePressed()) EnterPage(app, PageId::HomePage);
    DrawStatusLineAt(app, 410);
}
