// The initial application state, the first page and EnterPage.

#include <algorithm>
#include <ctime>

#include "app/page_change.h"
#include "app/screenshot.h"
#include "app/startup.h"
#include "shell_fixture.h"

namespace {

// Tells whether `kind` is queued in the link's request list. The list holds kinds as raw bytes, so
// the enum value is cast before the search. One match is enough here, so a kind queued twice would
// go unnoticed; DocumentPagesAskForTheirDocumentOnce compares the whole list for that reason.
bool Wants(const AppState& app, DocumentKind kind) {
    const auto& wanted = app.link.wantedDocuments;
    return std::find(wanted.begin(), wanted.end(), static_cast<uint8_t>(kind)) != wanted.end();
}

}  // namespace

// Builds its own AppState instead of using the fixture's `app`, so a wrong default can't be hidden
// by what the set-up or ApplyInitialState writes.
TEST_F(ShellTest, AFreshStateHasTheStartValues) {
    const AppState fresh;
    EXPECT_TRUE(fresh.keepLoggedIn);
    EXPECT_FALSE(fresh.signedIn || fresh.dontRemember || fresh.banned || fresh.requestInFlight ||
                 fresh.autoLogInPending);
    EXPECT_EQ(fresh.banEnds, 0);
    EXPECT_TRUE(fresh.banName.empty() && fresh.banReason.empty() && fresh.bannedBy.empty());
    EXPECT_TRUE(fresh.status.text.empty());
    EXPECT_TRUE(SameColour(fresh.status.colour, ColorDim));
    // -1 means that no countdown runs. 0 is a live value: the frame in which it is reached still
    // has work to do, so a zero default would start something.
    EXPECT_EQ(fresh.launcherInstallCountdown, -1);
    EXPECT_EQ(fresh.restartCountdown, -1);
    EXPECT_EQ(fresh.gameInstallCountdown, -1);
    EXPECT_EQ(fresh.lastLoggedUpdaterState, UpdateState::Idle);
    EXPECT_TRUE(fresh.launcherLog.empty() && fresh.launcherError.empty());
    EXPECT_EQ(fresh.retryAt, -1);
    EXPECT_TRUE(fresh.retryReason.empty());
    EXPECT_FALSE(fresh.retrying || fresh.linkSupervisor.reconnecting() || fresh.linkSupervisor.everSecured());
    EXPECT_EQ(fresh.documentScroll, 0);
    EXPECT_EQ(fresh.banScroll, 0);
    EXPECT_FALSE(fresh.documentReadToEnd);
    EXPECT_EQ(fresh.acceptedTermsVersion, 0u);
    EXPECT_EQ(fresh.acceptedPrivacyVersion, 0u);
    EXPECT_FALSE(fresh.dragging || fresh.hotLastFrame || fresh.quitRequested);
    EXPECT_EQ(fresh.screenshotFrames, 0);
    EXPECT_EQ(fresh.page, PageId::HomePage);

    // Each row binds a field of `fresh` by reference with its masking and its length limit, and
    // the loop below also requires it to start empty.
    struct Field {
        const TextFieldValue& value;
        bool masked;
        std::size_t maxLength;
    };
    const Field fields[] = {
        {fresh.username, false, 64},        {fresh.password, true, 128}, {fresh.email, false, 120},
        {fresh.nickname, false, 16},        {fresh.code, false, 6},      {fresh.newPassword, true, 128},
        {fresh.newPasswordAgain, true, 128}};
    for (const Field& field : fields) {
        EXPECT_TRUE(field.value.text.empty());
        EXPECT_EQ(field.value.masked, field.masked);
        EXPECT_EQ(field.value.maxLength, field.maxLength);
    }
}

// The first call, made without a token, is the control: it shows that the flag set by the second
// call comes from the token alone.
TEST_F(ShellTest, ARememberedTokenMakesTheTokenLogInPending) {
    ApplyInitialState(*app);
    EXPECT_FALSE(app->autoLogInPending);
    app->account.token = "t0ken";
    ApplyInitialState(*app);
    EXPECT_TRUE(app->autoLogInPending);
}

TEST_F(ShellTest, TheFirstPageIsEnteredAndAsksForItsDocument) {
    app->options.pageName = "signup3";
    ApplyInitialState(*app);
    EXPECT_EQ(app->page, PageId::PrivacyPage);
    EXPECT_TRUE(Wants(*app, DocumentKind::PrivacyPolicy));
    EXPECT_EQ(GetWidgetContext().FocusedFieldId, 1);

    // The page is moved off HomePage first. Otherwise an unknown name that left the page untouched
    // would pass as well as one that falls back to HomePage.
    app->options.pageName = "nonsense";
    app->page = PageId::LogInPage;
    ApplyInitialState(*app);
    EXPECT_EQ(app->page, PageId::HomePage);
    EXPECT_FALSE(app->banned);
}

TEST_F(ShellTest, TheBannedPageShowsTheSampleBanOnTheHomePage) {
    app->options.pageName = "banned";
    // The sample ban ends 1800 seconds after the call. Reading the time on both sides brackets it:
    // with 1000 before and 1001 after, 2800 and 2801 are accepted, so a second that ticks over
    // during the call can't fail the test.
    const auto before = static_cast<std::int64_t>(std::time(nullptr));
    ApplyInitialState(*app);
    const auto after = static_cast<std::int64_t>(std::time(nullptr));
    EXPECT_EQ(app->page, PageId::HomePage);
    EXPECT_TRUE(app->banned);
    EXPECT_TRUE(app->signedIn);
    EXPECT_EQ(app->banName, SampleBanName);
    EXPECT_EQ(app->banReason, "Slurs in the lobby chat");
    EXPECT_EQ(app->bannedBy, SampleBannedBy);
    EXPECT_GE(app->banEnds, before + 1800);
    EXPECT_LE(app->banEnds, after + 1800);
    EXPECT_TRUE(app->link.wantedDocuments.empty());  // nothing is asked of the server for the sample
}

TEST_F(ShellTest, AnUpdatedLauncherGreetsWithAGreenNotice) {
    // Entering a page clears the status line, so the notice has to be set after the first page is
    // entered or it would be lost.
    app->options.launcherUpdated = true;
    app->options.pageName = "login";
    ApplyInitialState(*app);
    EXPECT_EQ(app->page, PageId::LogInPage);
    EXPECT_EQ(app->status.text, "The launcher was updated");
    EXPECT_TRUE(SameColour(app->status.colour, ColorGood));
}

TEST_F(ShellTest, EnterPageResetsThePageState) {
    // Every value is first moved away from its reset value, so a reset that is left out shows up
    // below.
    GetWidgetContext().FocusedFieldId = 3;
    app->status = StatusLine{"Wrong password", ColorBad};
    app->documentScroll = 120;
    app->documentReadToEnd = true;
    EnterPage(*app, PageId::LogInPage);
    EXPECT_EQ(app->page, PageId::LogInPage);
    EXPECT_TRUE(app->status.text.empty());
    EXPECT_TRUE(SameColour(app->status.colour, ColorDim));
    EXPECT_EQ(GetWidgetContext().FocusedFieldId, 1);
    EXPECT_EQ(app->documentScroll, 0);
    EXPECT_FALSE(app->documentReadToEnd);
    EXPECT_TRUE(app->link.wantedDocuments.empty());
}

// TermsPage is entered twice, but its kind is queued once. Comparing the whole list also fixes the
// order: kinds stand in the order of their first request.
TEST_F(ShellTest, DocumentPagesAskForTheirDocumentOnce) {
    EnterPage(*app, PageId::TermsPage);
    EnterPage(*app, PageId::PrivacyPage);
    EnterPage(*app, PageId::TermsPage);
    EnterPage(*app, PageId::CodeOfConductPage);
    const std::vector<uint8_t> expected = {static_cast<uint8_t>(DocumentKind::TermsOfService),
                                           static_cast<uint8_t>(DocumentKind::PrivacyPolicy),
                                           static_cast<uint8_t>(DocumentKind::CodeOfConduct)};
    EXPECT_EQ(app->link.wantedDocuments, expected);
}
