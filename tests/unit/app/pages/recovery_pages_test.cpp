// Password recovery: asking for the code and setting the new password.

#include "tests/unit/app/pages/page_fixture.h"

#include "app/main_loop.h"
#include "ui/theme.h"

namespace {

// Walks through password recovery: naming the account, moving on to the new password page, and the
// rules for sending it. Tests fill the fields by typing or directly, and read from a label's
// colour whether its button is enabled. The link stays unconnected, so a request that is attempted
// shows as a red message and an empty status means none was made. The username is kept from page
// to page, and the last test follows it back to the log-in page.
class RecoveryTest : public PageTest {
protected:
    // Draws a new frame for each call, so it can be used right after a field or flag is changed. A
    // label that is not drawn counts as disabled.
    bool LabelEnabled(const char* label) {
        const auto drawn = Frame();
        const DrawCommand* c = FindText(drawn, label);
        return c != nullptr && SameColour(c->colour, ColorText);
    }
};

TEST_F(RecoveryTest, ForgotPageAsksOnlyWithANameOrAddress) {
    Enter(PageId::ForgotPasswordPage);
    auto drawn = Frame();
    ExpectCentredText(drawn, "FORGOT PASSWORD", 380, 60, 4, ColorText, PageShift);
    ExpectCentredText(drawn, "We'll mail a code to the account's email.", 380, 108, 1.7f, ColorDim, PageShift);
    EXPECT_NE(FindText(drawn, "Username or email"), nullptr);
    EXPECT_FALSE(LabelEnabled("Send the code"));

    Click(380, 243);
    Press(KEY_ENTER);
    Click(380, 296);  // "I have a code" does nothing while the field is empty
    EXPECT_EQ(app.page, PageId::ForgotPasswordPage);
    EXPECT_TRUE(app.status.text.empty());

    // Typed without clicking the field again, so the earlier clicks on the inactive buttons must
    // not have taken the focus away.
    Type("ann@example.com");
    EXPECT_TRUE(LabelEnabled("Send the code"));
    app.requestInFlight = true;
    EXPECT_FALSE(LabelEnabled("Send the code"));
    app.requestInFlight = false;
    Press(KEY_ENTER);
    EXPECT_EQ(app.status.text, "Connecting to the server...");
    ExpectCentredText(Frame(), "Connecting to the server...", 380, 350, 1.6f, ColorBad, PageShift);

    // Having a code does not depend on the request having succeeded; a filled field is enough to
    // move on. The change of page also clears the red message.
    Click(380, 296);
    EXPECT_EQ(app.page, PageId::NewPasswordPage);
    EXPECT_TRUE(app.status.text.empty());
}

TEST_F(RecoveryTest, ChangePasswordNeedsEightMatchingCharactersAndASixCharacterCode) {
    Enter(PageId::NewPasswordPage);
    ExpectCentredText(Frame(), "A NEW PASSWORD", 380, 46, 4, ColorText, PageShift);
    struct Case {
        const char* code;
        const char* first;
        const char* again;
        bool inFlight;
        bool enabled;
    };
    // Each of the first four rows breaks one rule: seven characters instead of eight, a last
    // character that differs, a code of five characters, and a request in flight. The last row
    // meets them all.
    const Case cases[] = {
        {"123456", "1234567", "1234567", false, false},  {"123456", "12345678", "12345679", false, false},
        {"12345", "12345678", "12345678", false, false}, {"123456", "12345678", "12345678", true, false},
        {"123456", "12345678", "12345678", false, true},
    };
    for (const Case& c : cases) {
        app.code.text = c.code;
        app.newPassword.text = c.first;
        app.newPasswordAgain.text = c.again;
        app.requestInFlight = c.inFlight;
        EXPECT_EQ(LabelEnabled("Change password"), c.enabled) << c.code << " " << c.first << " " << c.again;
    }
    // The username is not required; the attempt answers in red over an unconnected link.
    app.username.text.clear();
    // The last row left valid fields and no request in flight, so this click lands on an enabled
    // button.
    Click(380, 263);
    EXPECT_EQ(app.status.text, "Connecting to the server...");
    ExpectCentredText(Frame(), "Connecting to the server...", 380, 330, 1.6f, ColorBad, PageShift);
    // Enter in its fields does nothing.
    app.status = {};
    Press(KEY_ENTER);
    EXPECT_TRUE(app.status.text.empty());
}

// An empty second field is not reported as a difference. A single "l" is, although it matches the
// start of the first password, because the two are compared whole.
TEST_F(RecoveryTest, TheTwoPasswordsDifferShowsWhileTyping) {
    Enter(PageId::NewPasswordPage);
    app.newPassword.text = "longpassword";
    EXPECT_EQ(FindText(Frame(), "The two passwords differ"), nullptr);
    app.newPasswordAgain.text = "l";
    ExpectCentredText(Frame(), "The two passwords differ", 380, 300, 1.5f, ColorBad, PageShift);
    app.newPasswordAgain.text = "longpassword";
    EXPECT_EQ(FindText(Frame(), "The two passwords differ"), nullptr);
}

// The name typed here also opens the way to the next page, which needs a filled field. Escape then
// leads to the log-in page and not back to the page before.
TEST_F(RecoveryTest, UsernameIsSharedWithTheLogInPage) {
    Enter(PageId::ForgotPasswordPage);
    Type("ann");
    Click(380, 296);
    ASSERT_EQ(app.page, PageId::NewPasswordPage);
    Press(KEY_ESCAPE);
    ASSERT_EQ(app.page, PageId::LogInPage);
    EXPECT_EQ(app.username.text, "ann");
}

}  // namespace
