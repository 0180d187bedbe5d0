// The log-in page: layout, when "Log in" is enabled and what it and Enter do, the links.

#include "tests/unit/app/pages/page_fixture.h"

#include "app/page_change.h"
#include "net/secure_channel.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace {

// Drives the log-in form with scripted clicks, keys and text, starting each test on a freshly
// entered page. The link is unconnected unless a test secures it, and that makes a request
// visible: an attempt leaves a red "Connecting to the server..." in the status, while an empty
// status means nothing was sent. Clicks use page coordinates, and expected drawing positions add
// PageShift. Whether the button is enabled is read from the colour of its label.
class LogInPageTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        Enter(PageId::LogInPage);
    }
    // True when the "Log in" button label is drawn in the enabled colour.
    bool LogInEnabled() {
        // Draws a frame of its own, so it reflects the fields as they are now. The match is exact
        // and case-sensitive, so the "LOG IN" title is not taken for the button; a missing label
        // counts as disabled.
        const auto drawn = Frame();
        const DrawCommand* label = FindText(drawn, "Log in");
        return label != nullptr && SameColour(label->colour, ColorText);
    }
};

TEST_F(LogInPageTest, DrawsTheFormAtItsPlaces) {
    app.status = {"Wrong password", ColorBad};
    const auto drawn = Frame();
    ExpectCentredText(drawn, "LOG IN", 380, 60, 4.5f, ColorText, PageShift);
    ExpectCentredText(drawn, "Log in", 380, 309, 2.6f, ColorDim, PageShift);  // disabled: both fields empty
    ExpectCentredText(drawn, "Need an account?", 290, 360, 1.6f, ColorDim, PageShift);
    ExpectCentredText(drawn, "Forgot password?", 480, 360, 1.6f, ColorDim, PageShift);
    ExpectCentredText(drawn, "< Back", 380, 480, 1.6f, ColorDim, PageShift);
    ExpectCentredText(drawn, "Wrong password", 380, 410, 1.6f, ColorBad, PageShift);
    const DrawCommand* keep = FindText(drawn, "Keep me logged in");
    // An ASSERT, because the next lines read through the pointer. This label is placed by its left
    // edge and not by its centre, so its rectangle is compared directly: y is 250 + 30 = 280.
    ASSERT_NE(keep, nullptr);
    EXPECT_FLOAT_EQ(keep->rect.x, 226);
    EXPECT_FLOAT_EQ(keep->rect.y, 250 + PageShift);
    EXPECT_NE(FindText(drawn, "Username"), nullptr);
    EXPECT_NE(FindText(drawn, "Password"), nullptr);
}

TEST_F(LogInPageTest, LogInIsEnabledOnlyWithBothFieldsAndNoRequestInFlight) {
    struct Case {
        const char* user;
        const char* password;
        bool inFlight;
        bool enabled;
    };
    const Case cases[] = {
        {"", "", false, false},         {"ann", "", false, false},      {"", "secret", false, false},
        {"ann", "secret", true, false}, {"ann", "secret", false, true},
    };
    // The fields are written directly, without focus or typing, so only their contents and the
    // flag can decide the result. The fourth row has both fields filled and is held back by the
    // flag alone.
    for (const Case& c : cases) {
        app.username.text = c.user;
        app.password.text = c.password;
        app.requestInFlight = c.inFlight;
        EXPECT_EQ(LogInEnabled(), c.enabled) << c.user << "/" << c.password << " in flight " << c.inFlight;
    }
}

// The first text is typed without a click, which shows that the username has the focus when the
// page opens. The eight characters of the password must appear as eight asterisks.
TEST_F(LogInPageTest, TypedTextGoesToTheFocusedFieldAndThePasswordIsMasked) {
    Type("ann");
    Click(300, 210);  // the password field
    Type("hunter22");
    EXPECT_EQ(app.username.text, "ann");
    EXPECT_EQ(app.password.text, "hunter22");
    const auto drawn = Frame();
    EXPECT_FALSE(HasTextContaining(drawn, "hunter22"));
    EXPECT_TRUE(HasTextContaining(drawn, "********"));
}

TEST_F(LogInPageTest, LogInClickAndEnterSendTheRequestOnlyWhenEnabled) {
    // The link is not connected, so a request that was really attempted answers in red.
    Click(380, 309);
    EXPECT_TRUE(app.status.text.empty()) << "a disabled button sent a request";
    Press(KEY_ENTER);
    EXPECT_TRUE(app.status.text.empty()) << "Enter with empty fields sent a request";

    app.username.text = "ann";
    app.password.text = "hunter22";
    Click(380, 309);
    EXPECT_EQ(app.status.text, "Connecting to the server...");
    EXPECT_TRUE(SameColour(app.status.colour, ColorBad));

    // Enter in either field sends it.
    for (int field : {1, 2}) {
        EnterPage(app, PageId::LogInPage);
        // Focus is forced by field id after the page has been entered, so the test does not depend
        // on where the fields are drawn.
        GetWidgetContext().FocusedFieldId = field;
        Press(KEY_ENTER);
        EXPECT_EQ(app.status.text, "Connecting to the server...") << "Enter in field " << field;
        EXPECT_EQ(app.page, PageId::LogInPage);
    }
}

// Nothing answers the request in this test, so the flag stays set. Both fields are still filled,
// which leaves the flag as the reason the button is disabled. The waiting message is dim, unlike
// the red one for a failed attempt.
TEST_F(LogInPageTest, ALogInTheLinkTakesDisablesTheButtonUntilTheReply) {
    ASSERT_TRUE(ensureSodium());
    ServerLinkTestAccess(app.link).secure();
    app.username.text = "ann";
    app.password.text = "hunter22";
    Press(KEY_ENTER);
    EXPECT_TRUE(app.requestInFlight);
    EXPECT_EQ(app.status.text, "One moment...");
    EXPECT_TRUE(SameColour(app.status.colour, ColorDim));
    EXPECT_FALSE(LogInEnabled());
}

// The first click is left of the label, which starts at x 226, and the second is past its start,
// so both the box and its text must toggle the setting.
TEST_F(LogInPageTest, KeepMeLoggedInTogglesOnAClick) {
    ASSERT_TRUE(app.keepLoggedIn);
    Click(210, 256);
    EXPECT_FALSE(app.keepLoggedIn);
    Click(260, 256);
    EXPECT_TRUE(app.keepLoggedIn);
}

TEST_F(LogInPageTest, LinksLeadToTheirPages) {
    Click(290, 360);
    EXPECT_EQ(app.page, PageId::SignUpDetailsPage);
    Enter(PageId::LogInPage);
    Click(480, 360);
    EXPECT_EQ(app.page, PageId::ForgotPasswordPage);
    Enter(PageId::LogInPage);
    // Set after entering the page, so that there is a message for the way back to clear.
    app.status = {"Wrong password", ColorBad};
    Click(380, 480);
    EXPECT_EQ(app.page, PageId::HomePage);
    EXPECT_TRUE(app.status.text.empty());
}

}  // namespace
