// The page change and the status line's writers.

#include "app/page_change.h"

#include "ui/widgets.h"

void EnterPage(AppState& app, PageId page) {
    app.page = page;
    app.status.text.clear();
    GetWidgetContext().FocusedFieldId = 1;
    app.status.colour = ColorDim;
    app.documentScroll = 0;
    app.documentReadToEnd = false;
    // A code page starts with an empty code: one left from an earlier try (a wrong code, say)
    // would fill the six places and take no typing.
    if (page == PageId::VerifyEmailPage || page == PageId::AccountCreatedPage || page == PageId::NewPasswordPage) {
        app.code.text.clear();
    }
    switch (page) {
    case PageId::TermsPage: app.link.requestDocument(DocumentKind::TermsOfService); break;
    case PageId::PrivacyPage: app.link.requestDocument(DocumentKind::PrivacyPolicy); break;
    case PageId::CodeOfConductPage: app.link.requestDocument(DocumentKind::CodeOfConduct); break;
    case PageId::HomePage:
    case PageId::LogInPage:
    case PageId::VerifyEmailPage:
    case PageId::SignUpDetailsPage:
    case PageId::AccountCreatedPage:
    case PageId::ForgotPasswordPage:
    case PageId::NewPasswordPage: break;
    }
}

void SetStatus(AppState& app, const std::string& text, Color colour) {
    app.status.text = text;
    app.status.colour = colour;
}

void ShowLinkStatus(AppState& app, const LinkStatus& status) {
    switch (status.colour) {
    case StatusColour::Dim: SetStatus(app, status.text, ColorDim); break;
    case StatusColour::Good: SetStatus(app, status.text, ColorGood); break;
    case StatusColour::Bad: SetStatus(app, status.text, ColorBad); break;
    }
}
