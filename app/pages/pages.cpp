// The page dispatcher: one page function per PageId.

#include "app/pages/pages.h"

#include "rlgl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

// Picks the drawing function for the current page; pages that differ only in wording or next step
// share one, which reads app.page again. A page function may change app.page, which takes effect
// at the next dispatch.
void DrawPage(AppState& app, const GameStatus& status) {
    switch (app.page) {
    case PageId::HomePage: DrawHomePage(app, status); break;
    case PageId::LogInPage: DrawLogInPage(app); break;
    case PageId::VerifyEmailPage:
    case PageId::AccountCreatedPage: DrawVerifyPage(app); break;
    case PageId::SignUpDetailsPage: DrawSignUpDetailsPage(app); break;
    case PageId::TermsPage:
    case PageId::PrivacyPage:
    case PageId::CodeOfConductPage: DrawDocumentPage(app); break;
    case PageId::ForgotPasswordPage: DrawForgotPasswordPage(app); break;
    case PageId::NewPasswordPage: DrawNewPasswordPage(app); break;
    }
}

void DrawPageInWindow(AppState& app, const GameStatus& status) {
    if (app.page == PageId::HomePage) {
        DrawPage(app, status);
        return;
    }
    rlPushMatrix();
    rlTranslatef(0, TitleBarHeight, 0);
    SetMouseOffset(0, -TitleBarHeight);
    GetWidgetContext().ContentOffsetY = TitleBarHeight;
    DrawPage(app, status);
    rlPopMatrix();
    SetMouseOffset(0, 0);
    GetWidgetContext().ContentOffsetY = 0;
}
