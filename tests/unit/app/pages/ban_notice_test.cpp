// The ban notice: its text, its headline, the code of conduct and the PLAY that never plays.

#include "tests/unit/app/pages/page_fixture.h"

#include "build_settings.h"
#include "ui/text_helpers.h"
#include "ui/theme.h"

namespace {

// Checks what a banned, signed-in player sees and can do on the home page. The fixture fills in
// the ban, each test changes the fields it is about, and then either BuildBanText is read directly
// or a frame is drawn and searched for its texts. Clicks go to the same coordinates at which the
// layout test expects the buttons, so moving a button means changing both.
class BanNoticeTest : public PageTest {
protected:
    // The base set-up runs first, so that the ban is written over its state. banEnds is left to
    // the tests that depend on it.
    void SetUp() override {
        PageTest::SetUp();
        app.signedIn = true;
        app.banned = true;
        app.banName = "Grim";
        app.banReason = "Spam";
        app.bannedBy = "Mod#0042";
    }
};

TEST_F(BanNoticeTest, TextOfAPermanentBanWithReasonAndModerator) {
    // Zero stands for a ban without an end. Other values give an end date.
    app.banEnds = 0;
    EXPECT_EQ(BuildBanText(app),
              std::string("You (Grim) got banned for: Spam by Mod#0042\n\nThis ban is permanent.\n\n"
                          "In the meantime, re-read the code of conduct carefully to avoid future bans.\n\n"
                          "If you think the ban is a mistake, contact: ") +
                  BuildSettings::SupportEmail);
}

TEST_F(BanNoticeTest, TextOfATimedBanWithoutReasonOrModerator) {
    // An empty reason and an empty moderator each get a substitute, so the sentence stays whole.
    app.banReason.clear();
    app.bannedBy.clear();
    app.banEnds = 1767225600;
    const std::string text = BuildBanText(app);
    // Compares just the beginning of the text. The date goes through FormatDateTime on both sides,
    // so the test doesn't fix its format.
    EXPECT_EQ(text.rfind("You (Grim) got banned for: (no reason given) by the game's rules\n\nYour ban ends: " +
                             FormatDateTime(1767225600) + "\n\nIn the meantime",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.find("permanent"), std::string::npos);
}

TEST_F(BanNoticeTest, NoticeLayoutAndHeadline) {
    app.banEnds = 0;
    auto drawn = Frame();
    ExpectCentredText(drawn, "You are banned permanently", 380, 212, 2.2f, ColorBad, 0);
    EXPECT_TRUE(HasTextContaining(drawn, "This ban is permanent."));
    ExpectCentredText(drawn, "Code of conduct", 275, 399, 1.8f, ColorText, 0);
    ExpectCentredText(drawn, "PLAY", 485, 399, 3, ColorDim, 0);

    app.banEnds = 1767225600;
    ExpectCentredText(Frame(), "You are banned until " + FormatDateTime(1767225600), 380, 212, 2.2f, ColorBad, 0);
}

// The ban outranks a ready game: PLAY keeps its dim colour, and a click on it neither asks to quit
// nor leaves a status message.
TEST_F(BanNoticeTest, PlayStaysDisabledEvenWhenTheGameIsReady) {
    status.canPlay = true;
    status.gameInstalled = true;
    ExpectCentredText(Frame(), "PLAY", 485, 399, 3, ColorDim, 0);
    Click(485, 399);
    EXPECT_FALSE(app.quitRequested);
    EXPECT_TRUE(app.status.text.empty());
}

TEST_F(BanNoticeTest, CodeOfConductOpensAndBackOrEscapeReturnToTheNotice) {
    Click(275, 399);
    ASSERT_EQ(app.page, PageId::CodeOfConductPage);
    auto drawn = Frame();
    ExpectCentredText(drawn, "CODE OF CONDUCT", 380, 40, 3.6f, ColorText, PageShift);
    // Opened from the notice, the page is for reading: it has no button to accept and no step
    // count, just the way back.
    EXPECT_EQ(FindText(drawn, "I accept"), nullptr);
    EXPECT_FALSE(HasTextContaining(drawn, "Step "));
    ExpectCentredText(drawn, "Back", 380, 468, 2.4f, ColorText, PageShift);
    Click(380, 468);
    EXPECT_EQ(app.page, PageId::HomePage);
    EXPECT_TRUE(HasTextContaining(Frame(), "You are banned"));

    Click(275, 399);
    ASSERT_EQ(app.page, PageId::CodeOfConductPage);
    Press(KEY_ESCAPE);
    EXPECT_EQ(app.page, PageId::HomePage);
    // Leaving the page changes the page alone and doesn't lift the ban.
    EXPECT_TRUE(app.banned);
}

// A running update takes the notice's place while it is busy, and the notice is back in the first
// frame after.
TEST_F(BanNoticeTest, BusyUpdateShowsProgressInsteadOfTheNotice) {
    status.busy = true;
    status.detail = "Checking for a new version...";
    auto drawn = Frame();
    EXPECT_FALSE(HasTextContaining(drawn, "You are banned"));
    EXPECT_TRUE(HasTextContaining(drawn, "Checking for a new version..."));
    status.busy = false;
    EXPECT_TRUE(HasTextContaining(Frame(), "You are banned"));
}

TEST_F(BanNoticeTest, OddBansReachThePlayerWithoutACrash) {
    // Long texts with a carriage return, a control character and a byte that is not valid UTF-8
    // must come through BuildBanText unchanged, and drawing them must still give the headline and
    // the sentence.
    app.banReason = std::string(255, 'R');
    app.banReason[10] = '\r';
    app.banReason[20] = '\x01';
    app.banReason[30] = '\xff';
    app.bannedBy = std::string(255, 'M');
    app.banName = "{r}{";
    // Negative and huge end times count as timed bans too, as they are not zero, so the headline
    // says "until" for each of them.
    for (std::int64_t ends : {std::int64_t{-1}, std::int64_t{1} << 62, std::int64_t{1767225600}}) {
        app.banEnds = ends;
        const std::string text = BuildBanText(app);
        EXPECT_NE(text.find(app.banReason), std::string::npos);
        EXPECT_NE(text.find(app.bannedBy), std::string::npos);
        const auto drawn = Frame();
        EXPECT_TRUE(HasTextContaining(drawn, "You are banned until"));
        EXPECT_TRUE(HasTextContaining(drawn, "got banned for"));
    }
}

}  // namespace
