// What the launcher does with each account reply, in the order of the checks.

#include <filesystem>

#include "app/account_actions.h"
#include "app/main_loop.h"
#include "app/page_change.h"
#include "local/account_file.h"
#include "shell_fixture.h"

namespace {

// Feeds hand-made account replies to HandleAccountReply and checks the page, status line, sign-in
// state and account file that result. A reply is judged in a fixed order: ok wins over every other
// flag, then a ban, and only what is left is judged by the current page, the awaitingVerification
// flag and the start of the message. The page is therefore an input as much as a result, and tests
// set it before the call. The tests share no state, as each gets a fresh AppState and its own
// temporary user folder.
AccountReply Reply(const std::string& message) {
    AccountReply reply;
    reply.message = message;
    return reply;
}

// A complete successful log-in. Tests change single fields of it to see what each one alone does.
AccountReply OkReply() {
    AccountReply reply;
    reply.ok = true;
    reply.username = "ada";
    reply.nickname = "Ada L";
    reply.handle = "ada#0001";
    reply.token = "new-token";
    return reply;
}

}  // namespace

class ReplyTest : public ShellTest {
protected:
    // The fixture ends userFolder with a slash, so the file name can be appended directly.
    std::string AccountPath() const { return app->paths.userFolder + "account.ini"; }
};

TEST_F(ReplyTest, AnOkReplySignsInRemembersAndWipesThePassword) {
    app->page = PageId::LogInPage;
    app->requestInFlight = true;
    // Starts out banned so that the test shows a successful log-in lifting the notice.
    app->banned = true;
    // Typed long, then backspaced: the bytes past the end are still the old password's.
    app->password.text = "correct-horse-battery-staple-42";
    // The full length, 31, is taken before the text is cut to 7. Shrinking a std::string neither
    // frees nor clears its buffer, so most of the password still lies behind the new end.
    const std::size_t length = app->password.text.size();
    app->password.text.resize(7);
    // Clearing has to happen in place: if the string moved to another buffer, this pointer would
    // no longer lead to the bytes that held the password.
    const char* buffer = app->password.text.data();
    app->code.text = "ABC123";
    app->status = StatusLine{"One moment...", ColorDim};

    HandleAccountReply(*app, OkReply());

    EXPECT_FALSE(app->requestInFlight);
    EXPECT_TRUE(app->signedIn);
    EXPECT_FALSE(app->banned);
    EXPECT_FALSE(app->dontRemember);
    EXPECT_EQ(app->page, PageId::HomePage);
    EXPECT_TRUE(app->status.text.empty());
    EXPECT_TRUE(app->password.text.empty());
    EXPECT_EQ(app->password.text.data(), buffer);  // the same buffer, now cleared
    for (std::size_t i = 0; i < length; ++i) EXPECT_EQ(buffer[i], '\0') << i;
    EXPECT_TRUE(app->code.text.empty());

    const AccountFile stored = ReadAccountFile(AccountPath());
    EXPECT_EQ(stored.server, "127.0.0.1:9");
    EXPECT_EQ(stored.username, "ada");
    EXPECT_EQ(stored.nickname, "Ada L");
    EXPECT_EQ(stored.handle, "ada#0001");
    EXPECT_EQ(stored.token, "new-token");
}

TEST_F(ReplyTest, AnEmptyTokenKeepsTheRememberedOne) {
    app->account.token = "old-token";
    AccountReply reply = OkReply();
    // An empty token in an ok reply means that no new one was issued. Storing it would overwrite
    // the token still in use, both in memory and in the file.
    reply.token.clear();
    HandleAccountReply(*app, reply);
    EXPECT_EQ(app->account.token, "old-token");
    EXPECT_EQ(ReadAccountFile(AccountPath()).token, "old-token");
}

TEST_F(ReplyTest, TheAccountFileIsWrittenOnlyWhenKeptAndRemembered) {
    struct Case {
        bool keepLoggedIn, dontRemember, written;
    };
    // Both sides must agree: keepLoggedIn is the player's choice and dontRemember comes with the
    // reply. Either one alone is enough to stop the file from being written.
    for (const Case c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
        // The first case writes the file, so without this the later ones would find it and look as
        // if they had written it.
        std::filesystem::remove(AccountPath());
        app->keepLoggedIn = c.keepLoggedIn;
        AccountReply reply = OkReply();
        reply.dontRemember = c.dontRemember;
        HandleAccountReply(*app, reply);
        EXPECT_EQ(std::filesystem::exists(AccountPath()), c.written) << c.keepLoggedIn << c.dontRemember;
        EXPECT_EQ(app->dontRemember, c.dontRemember);
    }
}

TEST_F(ReplyTest, OkAndBannedTogetherIsAnOk) {
    AccountReply reply = OkReply();
    reply.banned = true;
    reply.banReason = "spam";
    HandleAccountReply(*app, reply);
    // The ok flag is checked before the ban, so the ban fields of such a reply are not used.
    EXPECT_TRUE(app->signedIn);
    EXPECT_FALSE(app->banned);

    // Every flag at once is still a plain successful log-in that must not be remembered.
    app->page = PageId::AccountCreatedPage;
    reply.awaitingVerification = true;
    reply.dontRemember = true;
    reply.message = "Account created";
    // The log-in above wrote the file. Removing it makes the last check show that this second
    // reply did not write one.
    std::filesystem::remove(AccountPath());
    HandleAccountReply(*app, reply);
    EXPECT_TRUE(app->signedIn);
    EXPECT_FALSE(app->banned);
    EXPECT_TRUE(app->dontRemember);
    EXPECT_EQ(app->page, PageId::HomePage);
    // The message of an ok reply is not shown, not even "Account created" on the page that would
    // colour it green.
    EXPECT_TRUE(app->status.text.empty());
    EXPECT_FALSE(std::filesystem::exists(AccountPath()));
}

TEST_F(ReplyTest, ABanReplyShowsTheNoticeAtHome) {
    app->page = PageId::LogInPage;
    AccountReply reply = Reply("");
    reply.banned = true;
    reply.username = "griefer";
    reply.banReason = "Cheating";
    reply.bannedBy = "Mod#0042";
    reply.banEnds = 1900000000;
    HandleAccountReply(*app, reply);
    // A banned player counts as signed in: the home page is shown with the notice on it, and both
    // flags are set together.
    EXPECT_TRUE(app->signedIn);
    EXPECT_TRUE(app->banned);
    EXPECT_EQ(app->banName, "griefer");
    EXPECT_EQ(app->banReason, "Cheating");
    EXPECT_EQ(app->bannedBy, "Mod#0042");
    EXPECT_EQ(app->banEnds, 1900000000);
    // The reply has no nickname, so the username takes its place.
    EXPECT_EQ(app->account.nickname, "griefer");
    EXPECT_EQ(app->page, PageId::HomePage);
}

TEST_F(ReplyTest, ARefusalOnTheHomePageLogsOut) {
    app->account = AccountFile{"127.0.0.1:9", "ada", "Ada", "ada#1", "stale"};
    app->signedIn = true;
    app->status = StatusLine{"One moment...", ColorDim};
    // On the home page nobody has just typed a password, so a refusal concerns the remembered
    // log-in. It clears the account without showing the message, and the status line is emptied as
    // well.
    HandleAccountReply(*app, Reply("Your session expired"));
    EXPECT_FALSE(app->signedIn);
    EXPECT_TRUE(app->account.token.empty());
    EXPECT_TRUE(app->account.username.empty());
    EXPECT_TRUE(app->status.text.empty());
    EXPECT_EQ(app->page, PageId::HomePage);
    const AccountFile stored = ReadAccountFile(AccountPath());
    EXPECT_TRUE(stored.token.empty());
    // The file is rewritten without its token, not deleted.
    EXPECT_TRUE(std::filesystem::exists(AccountPath()));
}

TEST_F(ReplyTest, RepliesThatAreNeitherOkNorBannedGoByPage) {
    struct Case {
        PageId page;
        bool awaitingVerification;
        std::string message;
        PageId expectedPage;
        Color expectedColour;
    };
    // With awaitingVerification set, the player goes to the verification page, except from the
    // account-created page, which has its own code entry. Without it, a refused sign-up returns to
    // the details page, and the forgot-password page moves on whatever the message says. The
    // colour hangs on how the message begins: "Account created" is good but "Account create
    // failed" is not, and "Password changed" counts only at the start, so "Wrong code. Password
    // changed? No" stays where it is in red.
    const std::vector<Case> cases = {
        {PageId::LogInPage, true, "Verify your e-mail first", PageId::VerifyEmailPage, ColorBad},
        {PageId::VerifyEmailPage, true, "Wrong code", PageId::VerifyEmailPage, ColorBad},
        {PageId::AccountCreatedPage, true, "Account created: check your mail", PageId::AccountCreatedPage, ColorGood},
        {PageId::AccountCreatedPage, true, "Account create failed", PageId::AccountCreatedPage, ColorBad},
        {PageId::AccountCreatedPage, true, "A new code is on its way", PageId::AccountCreatedPage, ColorBad},
        {PageId::LogInPage, false, "Wrong password", PageId::LogInPage, ColorBad},
        {PageId::PrivacyPage, false, "That username is taken", PageId::SignUpDetailsPage, ColorBad},
        {PageId::AccountCreatedPage, false, "That username is taken", PageId::SignUpDetailsPage, ColorBad},
        {PageId::ForgotPasswordPage, false, "No such account", PageId::NewPasswordPage, ColorGood},
        {PageId::NewPasswordPage, false, "Password changed: log in", PageId::LogInPage, ColorGood},
        {PageId::NewPasswordPage, false, "Wrong code. Password changed? No", PageId::NewPasswordPage, ColorBad},
        {PageId::VerifyEmailPage, false, "Too many tries", PageId::VerifyEmailPage, ColorBad},
        // A new code mailed on request is good news on either code page.
        {PageId::VerifyEmailPage, true, "We mailed you a new code", PageId::VerifyEmailPage, ColorGood},
        {PageId::AccountCreatedPage, true, "We mailed you a new code", PageId::AccountCreatedPage, ColorGood},
        {PageId::SignUpDetailsPage, false, "Slow down", PageId::SignUpDetailsPage, ColorBad},
    };
    // All rows run on the same app, so the page, the in-flight flag and the username are set again
    // each time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        app->page = c.page;
        app->requestInFlight = true;
        app->username.text = "ada";
        AccountReply reply = Reply(c.message);
        reply.awaitingVerification = c.awaitingVerification;
        HandleAccountReply(*app, reply);
        EXPECT_FALSE(app->requestInFlight);
        EXPECT_FALSE(app->signedIn);
        EXPECT_EQ(app->page, c.expectedPage);
        EXPECT_EQ(app->status.text, c.message);
        EXPECT_TRUE(SameColour(app->status.colour, c.expectedColour));
        EXPECT_EQ(app->username.text, "ada");  // typed values stay
    }
}

// Every byte the buffer holds, also past the end of its text, is zero.
bool Wiped(const std::string& text) {
    for (std::size_t i = 0; i < text.capacity(); ++i) {
        if (text.data()[i] != '\0') return false;
    }
    // A text made only of zero bytes would pass the loop, so the length is checked too.
    return text.empty();
}

TEST_F(ReplyTest, SecretsAreWipedOnceUsed) {
    // The new passwords, once the server changed the password.
    app->page = PageId::NewPasswordPage;
    app->newPassword.text = "a-new-password-9";
    app->newPasswordAgain.text = "a-new-password-9";
    // The message only has to begin with "Password changed"; the words after it do not matter.
    HandleAccountReply(*app, Reply("Password changed: log in with it"));
    EXPECT_EQ(app->page, PageId::LogInPage);
    EXPECT_TRUE(Wiped(app->newPassword.text));
    EXPECT_TRUE(Wiped(app->newPasswordAgain.text));

    // The remembered token, when the player logs out.
    app->account.token = std::string(64, 'f');
    // Pointer and capacity are noted before the wipe, so the check covers the whole buffer and not
    // just the 64 characters in use.
    const char* buffer = app->account.token.data();
    const std::size_t capacity = app->account.token.capacity();
    WipeText(app->account.token);
    EXPECT_EQ(app->account.token.data(), buffer);
    for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(buffer[i], '\0') << i;
    // WipeText has just emptied the token, so it is filled again to give LogOut something to
    // clear.
    app->account.token = std::string(64, 'f');
    LogOut(*app);
    EXPECT_TRUE(app->account.token.empty());
}

TEST_F(ReplyTest, EveryCodePageStartsWithAnEmptyCode) {
    for (PageId page : {PageId::VerifyEmailPage, PageId::AccountCreatedPage, PageId::NewPasswordPage}) {
        app->code.text = "000000";  // a wrong code from an earlier try
        EnterPage(*app, page);
        EXPECT_TRUE(app->code.text.empty()) << static_cast<int>(page);
    }
    // A wrong code on the verification page enters it afresh: the player types the next one.
    app->code.text = "000000";
    AccountReply wrong = Reply("That code is wrong");
    wrong.awaitingVerification = true;
    // Nothing but the handling of this reply can empty the code here.
    HandleAccountReply(*app, wrong);
    EXPECT_TRUE(app->code.text.empty());
    // Other pages keep what was typed.
    app->code.text = "123456";
    EnterPage(*app, PageId::LogInPage);
    EXPECT_EQ(app->code.text, "123456");
}

TEST_F(ReplyTest, TwoRepliesInOneFrameAreHandledInOrder) {
    // The first moves on to the code page; the second is then judged on that page.
    app->page = PageId::ForgotPasswordPage;
    app->link.replies.push_back(Reply("We mailed you a code"));
    // Both replies are queued before the single call. The first leads from the forgot-password
    // page to the new-password page, and only there does "Password changed" lead on to the log-in
    // page. In the other order the player would not end up there.
    app->link.replies.push_back(Reply("Password changed"));
    HandleAccountReplies(*app);
    EXPECT_TRUE(app->link.replies.empty());
    EXPECT_EQ(app->page, PageId::LogInPage);
    EXPECT_EQ(app->status.text, "Password changed");
    EXPECT_TRUE(SameColour(app->status.colour, ColorGood));
}
