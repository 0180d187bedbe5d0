// Escape is "back" exactly on the pages with a back link; the home page ignores it.

#include "tests/unit/app/pages/page_fixture.h"

#include "app/page_change.h"

namespace {

using PageKeysTest = PageTest;

// Checks what the Escape and Enter keys do across pages, by entering a page directly, pressing the
// key and looking at the page and the status text. The status serves as a second witness: changing
// page clears it, and a key that does nothing leaves it as it was. The home row maps to itself, so
// there the message must survive. Key presses are told apart by frames with the key up, which
// matters for the test that holds Escape down.
TEST_F(PageKeysTest, EscapeGoesBackWhereThePageSaysAndNowhereElse) {
    struct Case {
        PageId from;
        PageId to;
    };
    const Case cases[] = {
        {PageId::HomePage, PageId::HomePage},           {PageId::LogInPage, PageId::HomePage},
        {PageId::SignUpDetailsPage, PageId::LogInPage}, {PageId::TermsPage, PageId::SignUpDetailsPage},
        {PageId::PrivacyPage, PageId::TermsPage},       {PageId::AccountCreatedPage, PageId::LogInPage},
        {PageId::VerifyEmailPage, PageId::LogInPage},   {PageId::ForgotPasswordPage, PageId::LogInPage},
        {PageId::NewPasswordPage, PageId::LogInPage},   {PageId::CodeOfConductPage, PageId::HomePage},
    };
    for (const Case& c : cases) {
        EnterPage(app, c.from);
        app.status = {"kept until the page changes", ColorBad};
        Press(KEY_ESCAPE);
        EXPECT_EQ(app.page, c.to) << "from page " << static_cast<int>(c.from);
        EXPECT_EQ(app.status.text.empty(), c.from != c.to) << "from page " << static_cast<int>(c.from);
    }
}

TEST_F(PageKeysTest, EscapeMovesOneStepPerPress) {
    EnterPage(app, PageId::PrivacyPage);
    Press(KEY_ESCAPE);
    EXPECT_EQ(app.page, PageId::TermsPage);
    Press(KEY_ESCAPE);
    EXPECT_EQ(app.page, PageId::SignUpDetailsPage);

    // A key held down over several frames is one press.
    EnterPage(app, PageId::PrivacyPage);
    ScriptedFrame held;
    held.keysDown = {KEY_ESCAPE};
    // If each held frame counted, three of them would lead from privacy through terms and sign-up
    // to the log-in page. Stopping at terms shows that only the first one counts.
    Frame(held);
    Frame(held);
    Frame(held);
    EXPECT_EQ(app.page, PageId::TermsPage);
}

TEST_F(PageKeysTest, EnterDoesNothingOnTheFormsWithoutAnEnterAction) {
    // The fields are filled with plausible values so that Enter is not ignored merely because
    // something is empty.
    app.username.text = "ann";
    app.nickname.text = "Annie";
    app.password.text = "password";
    app.email.text = "ann@example.com";
    app.code.text = "123456";
    app.newPassword.text = "password";
    app.newPasswordAgain.text = "password";
    // Documents short enough to be read to the end at once: only "I accept" accepts them.
    for (uint8_t kind = 0; kind <= 2; ++kind) app.link.documents[kind] = ServerDocument{kind, 1, "Short."};
    for (PageId page : {PageId::SignUpDetailsPage, PageId::NewPasswordPage, PageId::HomePage, PageId::TermsPage,
                        PageId::PrivacyPage, PageId::CodeOfConductPage}) {
        EnterPage(app, page);
        for (int field = 1; field <= 4; ++field) {
            // Each field id from 1 to 4 is given the focus in turn, so an Enter action tied to one
            // particular field would be noticed.
            GetWidgetContext().FocusedFieldId = field;
            Press(KEY_ENTER);
            EXPECT_EQ(app.page, page) << static_cast<int>(page);
            // The link is unconnected, so an attempted request would have left a message here.
            EXPECT_TRUE(app.status.text.empty()) << static_cast<int>(page) << " field " << field;
        }
    }
}

}  // namespace
