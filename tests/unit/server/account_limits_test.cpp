// The account service's limits and mails, on a real store and a moving clock: guessing is
// throttled without locking the owner out, and a mail is only called sent once it went out.
#include "server/account_service.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

#include <sqlite3.h>

namespace {

// Sends account requests through HandleAccountRequest and checks the exact reply texts, the log
// lines and what the store holds afterwards. Each test gets its own fixture, so folder, database,
// settings and clock start afresh. Tests let time pass by adding to `now` and change the rules
// through `settings`; both are handed over with every request, so a change takes effect on the
// next one. Failures and mails noted by one request decide the answers to later ones, so the order
// of calls within a test is part of what it checks.
class Limits : public ::testing::Test {
protected:
    // Declared before the store, so it is destroyed after it: the folder outlives the object that
    // uses the database inside.
    TempFolder dir;
    AccountStore store;
    AccountServiceSettings settings;
    int64_t now = 1'800'000'000;
    const std::string password = "owner's password";

    // Opening returns an empty string on success and an error text otherwise. A fatal failure here
    // makes gtest skip the test body, so no test runs on an unopened store.
    void SetUp() override {
        ASSERT_EQ(OpenAccountStore(store, dir.path("data")), "");
        settings.mail.outboxFolder = dir.path("outbox/");
        // Small limits keep the Argon2id checks few; the rules are the same at any size.
        settings.limits.failedLogInsPerAccountAndAddress = 3;
        // Must stay above the limit of 3 per account and address: the first test makes 3 wrong
        // tries on each of two names from one address, 6 in all, and must not run into this one.
        settings.limits.failedLogInsPerAddress = 8;
        // Three failures on an account still cost nothing and the fourth starts the delay, which
        // is why three guesses by a stranger leave the owner unhindered.
        settings.limits.accountSlowdownAfter = 3;
        settings.limits.accountDelayMaxSeconds = 8;
    }

    // Fills the fields for all kinds at once, so a test names only what matters to it. The request
    // goes out with the current `settings` and `now`.
    AccountOutcome ask(AccountRequestKind kind, const std::string& name, const std::string& credential,
                       const std::string& address, const std::string& code = "") {
        AccountRequest r;
        r.kind = kind;
        r.username = name;
        r.nickname = "Owner";
        r.email = kind == AccountRequestKind::SendResetCode ? name : name + "@example.org";
        r.credential = credential;
        r.code = code;
        r.termsVersion = 1;
        r.privacyVersion = 1;
        return HandleAccountRequest(store, settings, r, address, now);
    }
    AccountOutcome logIn(const std::string& name, const std::string& pass, const std::string& address) {
        return ask(AccountRequestKind::PasswordLogIn, name, pass, address);
    }
    // A verified account "owner" whose code came through the outbox.
    void makeOwner() {
        ASSERT_TRUE(ask(AccountRequestKind::SignUp, "owner", password, "10.0.0.1:1").reply.awaitingVerification);
        AccountRecord a;
        ASSERT_TRUE(FindAccount(store, "owner", false, now, a));
        // Verifies the account directly in the store, so no test has to read the code out of the
        // mail. The sign-up mail still counts, and the quota test relies on that.
        ASSERT_TRUE(MarkVerified(store, a.id));
    }
    // Counts over a second connection to the database file, independent of the store's own
    // functions. A query that cannot run gives -1, so a failure is not mistaken for an empty
    // table.
    int64_t tokenRows() {
        sqlite3* db = nullptr;
        sqlite3_open(dir.path("data/accounts.sqlite3").c_str(), &db);
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM tokens", -1, &q, nullptr);
        int64_t n = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : -1;
        sqlite3_finalize(q);
        sqlite3_close(db);
        return n;
    }
};

// Anything below one second reads as "1 second", seconds are kept up to 90, and longer waits round
// up: 91 s becomes 2 minutes, because "1 minute" would send the player back too early.
TEST(WaitTexts, SecondsThenWholeMinutesRoundedUp) {
    const std::pair<int64_t, const char*> cases[] = {
        {-5, "1 second"}, {1, "1 second"}, {2, "2 seconds"}, {90, "90 seconds"}, {91, "2 minutes"}, {900, "15 minutes"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(WaitText(seconds), text) << seconds;
}

TEST_F(Limits, AStrangersGuessesStopAtTheirAddressAndTheOwnerStillLogsIn) {
    makeOwner();
    // Taken before the guessing starts, so that the token log-in further down has a token from an
    // earlier correct log-in.
    std::string token = logIn("owner", password, "10.0.0.9:1").reply.token;
    ASSERT_FALSE(token.empty());
    // A known name and an unknown one get the same answers, in the same order.
    for (const std::string name : {"owner", "no_such_user"}) {
        // Three wrong tries use up the allowance for this name at this address; the fourth is
        // refused without a verdict on the password.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(logIn(name, "guess", "6.6.6.6:1").reply.message, "Wrong username or password");
        EXPECT_EQ(logIn(name, "guess", "6.6.6.6:1").reply.message,
                  "Too many failed log-ins: wait 15 minutes and try again")
            << name;
        // The wait runs from the failures, not from the latest try: 15 minutes less 300 s leaves
        // 10. The other port shows that only the host part counts.
        now += 300;
        EXPECT_EQ(logIn(name, password, "6.6.6.6:2").reply.message,
                  "Too many failed log-ins: wait 10 minutes and try again")
            << "even the right password waits at that address; the wait counts down";
        // Puts the clock back so the second name meets the same times as the first, and the
        // owner's log-in below happens while the guesses still count.
        now -= 300;
    }
    AccountOutcome owner = logIn("owner", password, "10.0.0.2:1");
    EXPECT_TRUE(owner.reply.ok) << "the owner elsewhere is not locked out: " << owner.reply.message;

    // A remembered log-in is never refused by the password limits, even from the stranger's address.
    AccountRequest t;
    t.kind = AccountRequestKind::TokenLogIn;
    t.username = "owner";
    t.credential = token;
    AccountOutcome byToken = HandleAccountRequest(store, settings, t, "6.6.6.6:3", now);
    EXPECT_TRUE(byToken.reply.ok) << byToken.reply.message;

    // One second past the window, so that all the failures above have left it.
    now += settings.limits.logInWindowSeconds + 1;
    EXPECT_EQ(logIn("owner", "guess", "6.6.6.6:1").reply.message, "Wrong username or password")
        << "the address may try again once its failures left the window";
}

TEST_F(Limits, GuessesFromManyAddressesSlowTheAccountDownWithoutLockingIt) {
    makeOwner();
    // Three addresses, each under its own limit, together reach the account's threshold.
    for (int i = 0; i < 3; ++i) logIn("owner", "guess", "7.0.0." + std::to_string(i) + ":1");
    EXPECT_EQ(logIn("owner", "guess", "7.0.1.0:1").reply.message, "Wrong username or password")
        << "the threshold itself is not yet slowed";
    // Past it every try waits, 1 s after the 4th failure, doubling, never more than the cap.
    const int64_t delays[] = {1, 2, 4, 8, 8};
    // Each round comes from a new address. From a single one the limit of 3 per account and
    // address would soon answer instead of the account's delay.
    int address = 1;
    for (int64_t delay : delays) {
        std::string from = "7.0.1." + std::to_string(address++) + ":1";
        // The right password is refused too, and a refused try is not a failure: otherwise the
        // delays would grow by more than one doubling a round.
        EXPECT_EQ(logIn("owner", password, from).reply.message,
                  "Too many failed log-ins: wait " + WaitText(delay) + " and try again");
        // Waiting exactly the announced time is enough. The wrong guess that follows is then
        // judged, counts as the next failure and sets the next delay: 1 s after the 4th, 2 s after
        // the 5th, 8 s from the 7th on.
        now += delay;
        EXPECT_EQ(logIn("owner", "guess", from).reply.message, "Wrong username or password");
    }
    // The owner, from anywhere, gets in after at most the longest delay.
    now += settings.limits.accountDelayMaxSeconds;
    AccountOutcome owner = logIn("owner", password, "10.0.0.3:1");
    EXPECT_TRUE(owner.reply.ok) << owner.reply.message;
}

TEST_F(Limits, OneAddressGuessingManyAccountsIsStopped) {
    // One failure on each of eight names reaches failedLogInsPerAddress while no name comes near
    // its own limit, so only the address total can cause the refusal below.
    for (int i = 0; i < 8; ++i) logIn("name" + std::to_string(i), "guess", "8.8.8.8:1");
    EXPECT_EQ(logIn("someone_else", "guess", "8.8.8.8:2").reply.message,
              "Too many failed log-ins: wait 15 minutes and try again");
    EXPECT_EQ(logIn("someone_else", "guess", "8.8.4.4:1").reply.message, "Wrong username or password")
        << "other addresses are not affected";
}

TEST_F(Limits, AMailThatDidNotGoOutIsNeverCalledSentNorCounted) {
    // The outbox cannot be written: a file stands where its folder would be.
    WriteBytes(dir.path("blocked"), "x");
    // A folder cannot be made beneath a plain file, so every mail written here fails.
    settings.mail.outboxFolder = dir.path("blocked/outbox/");
    // The account is created even though its mail fails; the player stays awaiting verification
    // and can ask for a code later.
    AccountOutcome o = ask(AccountRequestKind::SignUp, "dave", "dave's password", "10.0.0.1:1");
    EXPECT_TRUE(o.reply.awaitingVerification);
    EXPECT_EQ(o.reply.message, "The code couldn't be sent: press \"Send a new code\" later");
    EXPECT_NE(o.logLine.find("mail not sent"), std::string::npos) << o.logLine;
    AccountRecord a;
    ASSERT_TRUE(FindAccount(store, "dave", false, now, a));
    EXPECT_FALSE(HasLiveCode(store, a.id, CodePurpose::VerifyEmail, now)) << "a code never sent is not kept";
    // Events are kept under the account's id as text; counting from time 0 takes in the whole
    // history.
    EXPECT_EQ(CountEvents(store, "mail", std::to_string(a.id), 0), 0) << "only mails that went out count";

    // An empty code asks for a new mail. Eight tries are more than the six mails the quota allows,
    // so if failed ones counted, the later answers would turn into "Too many mails".
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ask(AccountRequestKind::VerifyCode, "dave", "", "10.0.0.1:1").reply.message,
                  "The code couldn't be sent: try again later");
    // A correct password on an unverified account also tries to mail a code, so this reply has to
    // admit the failure as well.
    EXPECT_EQ(ask(AccountRequestKind::PasswordLogIn, "dave", "dave's password", "10.0.0.1:1").reply.message,
              "Your email isn't verified: the code couldn't be sent, try later");
    EXPECT_EQ(ask(AccountRequestKind::SendResetCode, "dave", "", "10.0.0.1:1").reply.message,
              "The code couldn't be sent: try again later");

    // Once the outbox works again, the next ask is mailed at once: no failed try counted.
    settings.mail.outboxFolder = dir.path("outbox/");
    EXPECT_EQ(ask(AccountRequestKind::VerifyCode, "dave", "", "10.0.0.1:1").reply.message, "We mailed you a new code");
    EXPECT_TRUE(HasLiveCode(store, a.id, CodePurpose::VerifyEmail, now));
    // Exactly one, after all the failed tries above: only the mail that reached the outbox was
    // counted.
    EXPECT_EQ(CountEvents(store, "mail", std::to_string(a.id), 0), 1);
}

TEST_F(Limits, TheMailQuotaSaysHowLongAndReadsTheSameForUnknownNames) {
    makeOwner();  // one mail, at `now`
    // Five resets after the sign-up mail make six, the last that the quota allows.
    for (int i = 1; i < 6; ++i) {
        now += 60;
        EXPECT_EQ(ask(AccountRequestKind::SendResetCode, "owner", "", "10.0.0.1:1").reply.message,
                  "If that account exists, we mailed a code to its email");
    }
    // Now 360 s after the first mail, which leaves the hour's window at 3600 s: 3240 s remain, or
    // 54 minutes.
    now += 60;
    EXPECT_EQ(ask(AccountRequestKind::SendResetCode, "owner", "", "10.0.0.1:1").reply.message,
              "Too many mails were sent: wait 54 minutes and try again");
    // An unknown address uses up an allowance of the same size, so the replies do not tell whether
    // the account exists. All six fall at one moment, hence the full 60 minutes below.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ask(AccountRequestKind::SendResetCode, "nobody@x.org", "", "10.0.0.1:1").reply.message,
                  "If that account exists, we mailed a code to its email");
    EXPECT_EQ(ask(AccountRequestKind::SendResetCode, "nobody@x.org", "", "10.0.0.1:1").reply.message,
              "Too many mails were sent: wait 60 minutes and try again");
}

TEST_F(Limits, ACorrectLogInEndsThatAddresssFailuresOnTheAccount) {
    settings.limits.accountSlowdownAfter = 100;  // only the account-and-address counter is at work here
    makeOwner();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(logIn("owner", "typo", "10.0.0.5:1").reply.message, "Wrong username or password");
    // Clears the two failures. Had they stayed, the first typo below would be the third failure
    // and the second typo would already be refused.
    EXPECT_TRUE(logIn("owner", password, "10.0.0.5:1").reply.ok);
    // The owner's typos before that log-in count no more: the whole allowance is there again.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(logIn("owner", "typo", "10.0.0.5:1").reply.message, "Wrong username or password") << i;
    EXPECT_EQ(logIn("owner", "typo", "10.0.0.5:1").reply.message,
              "Too many failed log-ins: wait 15 minutes and try again");
}

TEST_F(Limits, ANewPasswordEndsTheAccountsSlowdown) {
    makeOwner();
    // Four addresses with one failure each: one past the threshold of 3, so the account has a
    // delay of 1 s while no address is near its own limit.
    for (int i = 0; i < 4; ++i) logIn("owner", "guess", "7.1.0." + std::to_string(i) + ":1");
    ASSERT_EQ(logIn("owner", password, "10.0.0.6:1").reply.message,
              "Too many failed log-ins: wait 1 second and try again")
        << "the account is slowed down";
    AccountRecord a;
    ASSERT_TRUE(FindAccount(store, "owner", false, now, a));
    // Takes the code from the store directly, so the test does not depend on the mail.
    const std::string code = IssueCode(store, a.id, CodePurpose::ResetPassword, now);
    ASSERT_EQ(
        ask(AccountRequestKind::SetNewPassword, "owner", "a brand new password", "10.0.0.6:1", code).reply.message,
        "Password changed: log in with your new password");
    // The guesses were against the old password: the owner logs in with the new one at once.
    AccountOutcome in = logIn("owner", "a brand new password", "10.0.0.6:1");
    // `now` has not moved since the refusal above, so the slowdown was lifted by the new password
    // and not by waiting.
    EXPECT_TRUE(in.reply.ok) << in.reply.message;
}

TEST_F(Limits, SignUpsAndGuestsAreCappedPerAddressPerHour) {
    settings.limits.signUpsPerAddressPerHour = 2;
    settings.limits.guestsPerAddressPerHour = 2;
    struct Case {
        AccountRequestKind kind;
        const char* refusal;
    } cases[] = {
        {AccountRequestKind::SignUp, "Too many accounts were made from here: try again later"},
        {AccountRequestKind::PlayAsGuest, "Too many guests from here: try again later"},
    };
    // Gives every try a fresh name, so a name already in use cannot be the reason for a refusal.
    int n = 0;
    // Returns an empty string when the request was accepted. A guest is then logged in at once
    // (ok), while a new account first awaits verification, so either flag counts as success.
    auto tryOnce = [&](AccountRequestKind kind, const std::string& address) {
        AccountOutcome o = ask(kind, "player" + std::to_string(n++), "a password", address);
        return o.reply.ok || o.reply.awaitingVerification ? std::string() : o.reply.message;
    };
    // Sign-ups run first, and their last one falls at the moment the guests begin. The guests
    // still get both their places, so the two kinds are counted apart.
    for (const Case& c : cases) {
        for (int i = 0; i < 2; ++i) EXPECT_EQ(tryOnce(c.kind, "10.2.0.1:" + std::to_string(i)), "") << i;
        EXPECT_EQ(tryOnce(c.kind, "10.2.0.1:9"), c.refusal) << "the port does not make another address";
        EXPECT_EQ(tryOnce(c.kind, "10.2.0.2:1"), "") << "another address has its own allowance";
        // One second more than the hour, so the earlier tries no longer count.
        now += 3601;
        EXPECT_EQ(tryOnce(c.kind, "10.2.0.1:1"), "") << "an hour later the address may again";
    }
}

TEST_F(Limits, GuestsLeaveNoTokenBehind) {
    AccountOutcome g = ask(AccountRequestKind::PlayAsGuest, "", "", "10.0.0.1:1");
    ASSERT_TRUE(g.reply.ok);
    EXPECT_EQ(g.reply.token.size(), 64u) << "the game still gets a session name";
    // The token in the reply is not stored, so it cannot serve for a later token log-in.
    EXPECT_EQ(tokenRows(), 0);
}

TEST_F(Limits, ABrokenDatabaseRefusesTheRequestInsteadOfAnsweringWrongly) {
    makeOwner();
    sqlite3* db = nullptr;
    sqlite3_open(dir.path("data/accounts.sqlite3").c_str(), &db);
    // Breaks one table from outside, after the account was made. The account itself can still be
    // read; what fails is the work on tokens that a log-in needs.
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE tokens", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    AccountOutcome o = logIn("owner", password, "10.0.0.1:1");
    EXPECT_FALSE(o.reply.ok);
    // No token may be handed out when the database failed, even though the password was right.
    EXPECT_TRUE(o.reply.token.empty());
    EXPECT_EQ(o.reply.message, "The server can't reach its account database: try again later");
    EXPECT_NE(o.logLine.find("refused: The account database failed"), std::string::npos) << o.logLine;
}

}  // namespace
