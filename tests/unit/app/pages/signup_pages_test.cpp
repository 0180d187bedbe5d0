// Sign-up: the rules of step 1, Next, the document steps with their "I accept", and the code
// entry after sign-up or for an unverified account.

#include "tests/unit/app/pages/page_fixture.h"

#include <algorithm>

#include "app/main_loop.h"
#include "net/secure_channel.h"
#include "tests/support/signup_cases.h"
#include "ui/theme.h"

namespace {

// Walks the sign-up pages as a player would, from the details form through the two documents to
// the code entry, and checks the page reached, the texts drawn and the state left in app. Form
// values and server documents are written straight into app and its link, while clicks, keys and
// scrolling go through drawn frames. Whether a button is enabled is read from its label's colour.
// A change made by hand shows up in the next frame, so tests draw again before they look.
class SignUpTest : public PageTest {
protected:
    void Fill(const char* user, const char* nick, const char* password, const char* email) {
        app.username.text = user;
        app.nickname.text = nick;
        app.password.text = password;
        app.email.text = email;
    }
    // A label that was not drawn also gives false, so a false result alone does not prove that the
    // button is there but disabled.
    bool LabelEnabled(const std::vector<DrawCommand>& drawn, const char* label) {
        const DrawCommand* c = FindText(drawn, label);
        return c != nullptr && SameColour(c->colour, ColorText);
    }
    // Stands in for the server's answer. The entry is keyed by kind, so a second call for the same
    // kind replaces the earlier version and text.
    void GiveDocument(DocumentKind kind, uint16_t version, const std::string& text) {
        app.link.documents[static_cast<uint8_t>(kind)] = ServerDocument{static_cast<uint8_t>(kind), version, text};
    }
    // Eighty paragraphs, enough that the text does not fit the box and has to be scrolled.
    static std::string LongDocument() {
        std::string text;
        for (int i = 0; i < 80; ++i) text += "Paragraph " + std::to_string(i) + " of the terms.\n\n";
        return text;
    }
    // The wheel value is negated, so a positive count moves towards the end. The pointer is placed
    // over the document text for the wheel to act on it.
    void ScrollDown(float notches) {
        ScriptedFrame wheel;
        wheel.mouse = {380, 260};
        wheel.wheel = -notches;
        Frame(wheel);
    }
};

TEST_F(SignUpTest, ValidateSignUpGivesTheFirstBrokenRule) {
    for (const SignUpCase& c : SignUpCases()) {
        // All four fields are overwritten for each case, so nothing is left over from the one
        // before.
        Fill(c.user.c_str(), c.nick.c_str(), c.password.c_str(), c.email.c_str());
        EXPECT_EQ(ValidateSignUp(app), c.message) << c.user << " " << c.nick << " " << c.password << " " << c.email;
    }
}

TEST_F(SignUpTest, DetailsPageLayoutAndItsComplaint) {
    Enter(PageId::SignUpDetailsPage);
    auto drawn = Frame();
    ExpectCentredText(drawn, "CREATE AN ACCOUNT", 380, 46, 4, ColorText, PageShift);
    ExpectCentredText(drawn, "Step 1 of 4: the essentials", 380, 82, 1.6f, ColorDim, PageShift);
    ExpectCentredText(drawn, "You must be at least 13 years old to make an account.", 380, 252, 1.5f, ColorDim,
                      PageShift);
    ExpectCentredText(drawn, "Next", 380, 303, 2.6f, ColorDim, PageShift);
    ExpectCentredText(drawn, "< Back to log in", 380, 480, 1.6f, ColorDim, PageShift);
    for (const char* label : {"Username (only for logging in)", "Nickname (what everyone sees)",
                              "Password (8 or more characters)", "Email (for your code and resets)"}) {
        EXPECT_NE(FindText(drawn, label), nullptr) << label;
    }
    // A fresh form complains about nothing, nor does one with only a nickname and an e-mail;
    // a username or a password brings the first rule.
    EXPECT_FALSE(HasTextContaining(drawn, "Usernames are"));
    Fill("", "Annie", "", "ann@example.com");
    EXPECT_FALSE(HasTextContaining(Frame(), "Usernames are"));
    Fill("", "", "secret", "");
    ExpectCentredText(Frame(), "Usernames are 3-16 letters, digits or _", 380, 344, 1.5f, ColorDim, PageShift);
    Fill("", "", "", "");
    // No field is clicked first, so this also relies on the page having given a field the focus.
    // Two characters are still under the minimum of three for a username.
    Type("ab");
    ExpectCentredText(Frame(), "Usernames are 3-16 letters, digits or _", 380, 344, 1.5f, ColorDim, PageShift);
}

TEST_F(SignUpTest, NextGoesToTheTermsOnlyWhenEveryRuleHolds) {
    Enter(PageId::SignUpDetailsPage);
    // The password has seven characters, one short of the minimum, while the other fields are
    // valid. Adding the "d" below is thus enough to enable Next.
    Fill("ann", "Annie", "passwor", "ann@example.com");
    EXPECT_FALSE(LabelEnabled(Frame(), "Next"));
    Click(380, 303);
    EXPECT_EQ(app.page, PageId::SignUpDetailsPage);

    app.password.text = "password";
    EXPECT_TRUE(LabelEnabled(Frame(), "Next"));
    EXPECT_FALSE(HasTextContaining(Frame(), "Passwords are"));
    Click(380, 303);
    EXPECT_EQ(app.page, PageId::TermsPage);
    // Reaching the page must also ask the link for the Terms; without that request the page would
    // stay at its loading text.
    EXPECT_NE(std::find(app.link.wantedDocuments.begin(), app.link.wantedDocuments.end(),
                        static_cast<uint8_t>(DocumentKind::TermsOfService)),
              app.link.wantedDocuments.end());
}

TEST_F(SignUpTest, DocumentPageShowsLoadingThenTheLinkErrorThenTheDocument) {
    Enter(PageId::TermsPage);
    auto drawn = Frame();
    ExpectCentredText(drawn, "TERMS OF SERVICE", 380, 40, 3.6f, ColorText, PageShift);
    ExpectCentredText(drawn, "Step 2 of 4: read it to the end, then accept", 380, 72, 1.6f, ColorDim, PageShift);
    EXPECT_TRUE(HasTextContaining(drawn, "Loading..."));
    // The placeholder fits the box, yet nothing that has not arrived can be accepted.
    EXPECT_FALSE(LabelEnabled(drawn, "I accept"));
    EXPECT_FALSE(app.documentReadToEnd);
    ExpectCentredText(drawn, "(scroll to the end)", 380, 440, 1.4f, ColorDim, PageShift);

    // The failure is set by hand, so the test needs no network. The page then shows the link's
    // error, and accepting stays disabled because there is still no document.
    ServerLinkTestAccess(app.link).fail("Can't reach the server", true);
    drawn = Frame();
    EXPECT_TRUE(HasTextContaining(drawn, "Can't reach the server"));
    EXPECT_FALSE(LabelEnabled(drawn, "I accept"));

    GiveDocument(DocumentKind::TermsOfService, 3, "# Terms\n\nBe **kind**. See [the rules](https://x).\n");
    drawn = Frame();
    // The markup is gone from the drawn text: the bold word loses its asterisks and the link keeps
    // just its label.
    EXPECT_TRUE(HasTextContaining(drawn, "Be kind. See the rules."));
    EXPECT_TRUE(LabelEnabled(drawn, "I accept")) << "a short document needs no scrolling";
    EXPECT_FALSE(HasTextContaining(drawn, "(scroll to the end)"));
    // The status line is not drawn on the document pages.
    app.status = {"Should not show", ColorBad};
    EXPECT_EQ(FindText(Frame(), "Should not show"), nullptr);
}

TEST_F(SignUpTest, IAcceptWaitsForTheEndOfALongDocument) {
    Enter(PageId::TermsPage);
    GiveDocument(DocumentKind::TermsOfService, 7, LongDocument());
    EXPECT_FALSE(LabelEnabled(Frame(), "I accept"));
    // Clicks the button while it is disabled; the page must stay where it is.
    Click(380, 474);
    EXPECT_EQ(app.page, PageId::TermsPage);
    // Far more notches than the text needs, so the test does not depend on how far one notch
    // scrolls.
    ScrollDown(1000);
    EXPECT_TRUE(app.documentReadToEnd);
    EXPECT_TRUE(LabelEnabled(Frame(), "I accept"));
    // The document has been read by now, so the request in flight is the one thing that can
    // disable the button here.
    app.requestInFlight = true;
    EXPECT_FALSE(LabelEnabled(Frame(), "I accept"));
    app.requestInFlight = false;

    Click(380, 474);
    EXPECT_EQ(app.page, PageId::PrivacyPage);
    // The accepted version comes from the document that was shown, here 7.
    EXPECT_EQ(app.acceptedTermsVersion, 7u);
    ExpectCentredText(Frame(), "PRIVACY POLICY", 380, 40, 3.6f, ColorText, PageShift);

    // Back from step 3 shows the Terms again from the top.
    Click(80, 474);
    EXPECT_EQ(app.page, PageId::TermsPage);
    EXPECT_FLOAT_EQ(app.documentScroll, 0);
    // The Terms are still stored in the link, but having read them once does not count: returning
    // to the page asks for scrolling to the end again.
    EXPECT_FALSE(LabelEnabled(Frame(), "I accept"));
}

TEST_F(SignUpTest, AcceptingThePrivacyPolicySendsTheSignUpAndShowsStepFour) {
    // Filled before entering the page, as the sign-up is built from these fields when the policy
    // is accepted. They must survive the page change.
    Fill("ann", "Annie", "password", "ann@example.com");
    Enter(PageId::PrivacyPage);
    GiveDocument(DocumentKind::PrivacyPolicy, 4, "Short policy.");
    Frame();
    Click(380, 474);
    EXPECT_EQ(app.page, PageId::AccountCreatedPage);
    EXPECT_EQ(app.acceptedPrivacyVersion, 4u);
    // The link could not take the request, so the new text stands in the request's red.
    EXPECT_EQ(app.status.text, "Creating your account...");
    EXPECT_TRUE(SameColour(app.status.colour, ColorBad));
    auto drawn = Frame();
    ExpectCentredText(drawn, "ACCOUNT CREATED", 380, 60, 4, ColorGood, PageShift);
    ExpectCentredText(drawn, "We sent an email to ann@example.com.", 380, 112, 1.8f, ColorText, PageShift);
    ExpectCentredText(drawn, "Creating your account...", 380, 380, 1.6f, ColorBad, PageShift);
    // Escape leaves the flow for the log-in page; the typed values stay.
    Press(KEY_ESCAPE);
    // Compare with the next test: the steps up to the click are the same, but there the link can
    // send, so the status is grey instead of red.
    EXPECT_EQ(app.page, PageId::LogInPage);
    EXPECT_EQ(app.username.text, "ann");
}

TEST_F(SignUpTest, ASignUpTheLinkTakesWaitsInGreyWithItsRequestInFlight) {
    // libsodium has to be initialised before its functions are used, so the test stops here if
    // that fails.
    ASSERT_TRUE(ensureSodium());
    ServerLinkTestAccess(app.link).secure();  // keyed and without error: the request goes out
    Fill("ann", "Annie", "password", "ann@example.com");
    Enter(PageId::PrivacyPage);
    GiveDocument(DocumentKind::PrivacyPolicy, 4, "Short policy.");
    Frame();
    Click(380, 474);
    EXPECT_EQ(app.page, PageId::AccountCreatedPage);
    EXPECT_TRUE(app.requestInFlight);
    EXPECT_EQ(app.status.text, "Creating your account...");
    EXPECT_TRUE(SameColour(app.status.colour, ColorDim));
    // While it is in flight the code cannot be sent either.
    app.code.text = "123456";
    // Six characters satisfy the length rule, so it is the pending request that keeps Verify
    // disabled.
    EXPECT_FALSE(LabelEnabled(Frame(), "Verify"));
}

TEST_F(SignUpTest, VerifyIsEnabledWithExactlySixCharacters) {
    Enter(PageId::VerifyEmailPage);
    auto drawn = Frame();
    ExpectCentredText(drawn, "VERIFY YOUR EMAIL", 380, 60, 4, ColorText, PageShift);
    ExpectCentredText(drawn, "Enter the 6-digit code from the mail we sent you.", 380, 120, 1.7f, ColorDim, PageShift);
    // Five characters, one too few. Letters are accepted too, although the page speaks of digits.
    Type("AB12C");
    EXPECT_FALSE(LabelEnabled(Frame(), "Verify"));
    // Enter must obey the same rule as the button: with five characters nothing is sent, so the
    // status stays empty.
    Press(KEY_ENTER);
    EXPECT_TRUE(app.status.text.empty());
    // Five characters plus two would make seven: the "D" completes the code and the "7" is
    // dropped.
    Type("D7");  // the seventh character does not fit
    EXPECT_EQ(app.code.text, "AB12CD");
    EXPECT_TRUE(LabelEnabled(Frame(), "Verify"));
    app.requestInFlight = true;
    EXPECT_FALSE(LabelEnabled(Frame(), "Verify"));
    app.requestInFlight = false;
    Click(380, 269);
    EXPECT_EQ(app.status.text, "Connecting to the server...");
    app.status = {};
    // The status was cleared just before, so the text checked next can come from Enter alone and
    // not from the earlier click.
    Press(KEY_ENTER);
    EXPECT_EQ(app.status.text, "Connecting to the server...");
}

TEST_F(SignUpTest, SendANewCodeEmptiesTheCodeUnlessARequestIsInFlight) {
    Enter(PageId::AccountCreatedPage);
    app.code.text = "123456";
    app.requestInFlight = true;
    // With a request in flight the click is ignored and the typed code survives; the same click
    // empties it once the flag is cleared.
    Click(380, 316);
    EXPECT_EQ(app.code.text, "123456");
    app.requestInFlight = false;
    Click(380, 316);
    EXPECT_TRUE(app.code.text.empty());
    EXPECT_EQ(app.status.text, "Connecting to the server...");
    Click(380, 480);
    EXPECT_EQ(app.page, PageId::LogInPage);
}

TEST_F(SignUpTest, BadDocumentsReachThePlayerWithoutACrash) {
    Enter(PageId::TermsPage);
    std::string nasty = "[[[ unmatched ]( (( ** ` | | |---\n|:-\n# \n###\n";
    // Adds the control characters 1 to 31. Zero is left out, and tab and line feed are among them.
    for (int byte = 1; byte < 32; ++byte) nasty += static_cast<char>(byte);
    // The bytes 0x80 and 0xff are not valid UTF-8 here, so the text code also meets broken
    // encoding, next to unclosed links.
    nasty += "\x7f\x80\xff{r}{z}{[link](\n[a](b\n";
    GiveDocument(DocumentKind::TermsOfService, 1, nasty);
    auto drawn = Frame();
    EXPECT_TRUE(HasTextContaining(drawn, "unmatched"));

    std::string huge;
    huge.reserve(1 << 20);
    while (huge.size() < (1u << 20)) huge += "Lorem **ipsum** dolor sit [amet](x), consectetur | adipiscing elit.\n";
    // Version 2 replaces version 1 while the page stays open, so the page has to notice the change
    // and lay out the new text, just over a million bytes long.
    GiveDocument(DocumentKind::TermsOfService, 2, huge);
    drawn = Frame();
    EXPECT_TRUE(HasTextContaining(drawn, "Lorem ipsum dolor sit amet"));
    EXPECT_FALSE(LabelEnabled(drawn, "I accept"));
    // The text is far longer than in the earlier scrolling test, so the count is raised to ten
    // million notches to be sure of reaching the end.
    ScrollDown(1e7f);
    EXPECT_TRUE(LabelEnabled(Frame(), "I accept"));
}

}  // namespace
