// Account creation: the details form, the two documents to accept (and the code of conduct,
// which shares their page), and the e-mail code entry.

#include <string>

#include "app/pages/page_helpers.h"
#include "app/pages/pages.h"
#include "net/signup_rules.h"
#include "ui/document_view.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace {

// What the shared document page needs to know about the document it shows.
struct DocumentPageText {
    DocumentKind kind;
    const char* title;
    const char* stepLine;  // nullptr: the code of conduct has no step line
};

// The default covers the code of conduct, so a further document page needs its own case here.
DocumentPageText DocumentFor(PageId page) {
    switch (page) {
    case PageId::TermsPage:
        return {DocumentKind::TermsOfService, "TERMS OF SERVICE", "Step 2 of 4: read it to the end, then accept"};
    case PageId::PrivacyPage:
        return {DocumentKind::PrivacyPolicy, "PRIVACY POLICY", "Step 3 of 4: read it to the end, then accept"};
    default: return {DocumentKind::CodeOfConduct, "CODE OF CONDUCT", nullptr};
    }
}

}  // namespace

// The server checks the same rules again; the launcher checks them first so a sign-up it would
// refuse never gets as far as the documents.
std::string ValidateSignUp(const AppState& app) {
    return SignUpProblem(app.username.text, app.nickname.text, app.password.text, app.email.text);
}

void DrawSignUpDetailsPage(AppState& app) {
    PageText("CREATE AN ACCOUNT", 380, 46, 4, ColorText);
    PageText("Step 1 of 4: the essentials", 380, 82, 1.6f, ColorDim);
    // Enter does nothing here: the form goes on only through Next, once every rule holds.
    TextField(Rectangle{80, 128, 290, 32}, "Username (only for logging in)", app.username, 1);
    TextField(Rectangle{390, 128, 290, 32}, "Nickname (what everyone sees)", app.nickname, 2);
    TextField(Rectangle{80, 192, 290, 32}, "Password (8 or more characters)", app.password, 3);
    TextField(Rectangle{390, 192, 290, 32}, "Email (for your code and resets)", app.email, 4);

    const std::string message = ValidateSignUp(app);
    PageText("You must be at least 13 years old to make an account.", 380, 252, 1.5f, ColorDim);
    // No request is sent here; the details wait in the application state until both documents are
    // accepted.
    if (Button(Rectangle{260, 280, 240, 46}, "Next", message.empty(), 2.6f, ColorText)) {
        EnterPage(app, PageId::TermsPage);
    }
    // A fresh form shows no complaint until the player starts typing.
    if (!message.empty() && (!app.username.text.empty() || !app.password.text.empty())) {
        PageText(message, 380, 344, 1.5f, ColorDim);
    }
    DrawStatusLineAt(app, 380);
    if (LinkButton(380, 480, "< Back to log in") || EscapePressed()) EnterPage(app, PageId::LogInPage);
}

void DrawDocumentPage(AppState& app) {
    // Kept in a local because EnterPage changes app.page, while the choices below must follow the
    // page that was drawn.
    const PageId page = app.page;
    const DocumentPageText info = DocumentFor(page);
    PageText(info.title, 380, 40, 3.6f, ColorText);
    if (info.stepLine != nullptr) PageText(info.stepLine, 380, 72, 1.6f, ColorDim);

    // Looked up again in every frame, as the document may arrive after the page opened. Until then
    // the pointer is null and the box shows the link's error or the loading text.
    const ServerDocument* doc = app.link.findDocument(info.kind);
    std::string text;
    if (doc != nullptr) {
        text = RenderMarkdown(doc->text);
    } else if (!app.link.errorText().empty()) {
        text = app.link.errorText();
    } else {
        text = "Loading...";
    }
    // A document that has not arrived can never be accepted, though its placeholder fits.
    const bool atEnd = ScrollTextBox(Rectangle{40, 92, 680, 340}, text, app.documentScroll, 1.6f) && doc != nullptr;
    app.documentReadToEnd = atEnd;

    if (page == PageId::CodeOfConductPage) {
        if (Button(Rectangle{260, 446, 240, 44}, "Back", true, 2.4f, ColorText) || EscapePressed()) {
            EnterPage(app, PageId::HomePage);
        }
        // The code of conduct is just for reading, so it leaves before the accept controls.
        return;
    }

    if (!atEnd) PageText("(scroll to the end)", 380, 440, 1.4f, ColorDim);
    const bool canAccept = atEnd && !app.requestInFlight;
    // Acceptance implies atEnd and therefore a non-null doc, which the version reads below rely
    // on.
    const bool accepted = Button(Rectangle{260, 452, 240, 44}, "I accept", canAccept, 2.6f, ColorText) && canAccept;
    const bool back = LinkButton(80, 474, "< Back") || EscapePressed();
    if (accepted) {
        if (page == PageId::TermsPage) {
            // Stored before the page change, while doc still refers to the terms just read.
            app.acceptedTermsVersion = doc->version;
            EnterPage(app, PageId::PrivacyPage);
        } else {
            app.acceptedPrivacyVersion = doc->version;
            SendAccountRequest(app, AccountRequestKind::SignUp);
            // Straight to step 4 without a page change: the status line keeps the colour the
            // request set (red when the link could not take it) under the new text.
            app.page = PageId::AccountCreatedPage;
            // EnterPage would have emptied the code; since it is bypassed here, this has to be
            // done by hand.
            app.code.text.clear();
            app.status.text = "Creating your account...";
        }
    } else if (back) {
        // Goes back one step. EnterPage resets the scroll and the read-to-end flag, so the terms
        // must be scrolled through again.
        EnterPage(app, page == PageId::TermsPage ? PageId::SignUpDetailsPage : PageId::TermsPage);
    }
}

// Serves two page ids with the same code entry; just the heading and the explanation differ.
void DrawVerifyPage(AppState& app) {
    const bool created = app.page == PageId::AccountCreatedPage;
    if (created) {
        PageText("ACCOUNT CREATED", 380, 60, 4, ColorGood);
        PageText("We sent an email to " + app.email.text + ".", 380, 112, 1.8f, ColorText);
        PageText("Verify your account before you log in: enter the code from the mail.", 380, 136, 1.6f, ColorDim);
    } else {
        PageText("VERIFY YOUR EMAIL", 380, 60, 4, ColorText);
        PageText("Enter the 6-digit code from the mail we sent you.", 380, 120, 1.7f, ColorDim);
    }
    const bool enter = TextField(Rectangle{260, 186, 240, 40}, "Code", app.code, 1);
    // Besides catching short codes, the length test keeps Enter in an empty field from sending
    // VerifyCode without a code, which would ask for a new mail.
    const bool can = !app.requestInFlight && app.code.text.size() == 6;
    const bool clicked = Button(Rectangle{260, 246, 240, 46}, "Verify", can, 2.6f, ColorText);
    if ((clicked || enter) && can) SendAccountRequest(app, AccountRequestKind::VerifyCode);

    // An empty code asks the server for a new mail.
    if (LinkButton(380, 316, "Send a new code") && !app.requestInFlight) {
        app.code.text.clear();
        SendAccountRequest(app, AccountRequestKind::VerifyCode);
    }
    if (LinkButton(380, 480, "< Back to log in") || EscapePressed()) EnterPage(app, PageId::LogInPage);
    DrawStatusLineAt(app, 380);
}
