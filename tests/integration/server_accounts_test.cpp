// The account link end to end: the launcher's ServerLink against vantor-server over loopback.
#include "tests/integration/server_fixture.h"

#include "net/messages.h"
#include "server/account_store.h"

#include <chrono>

namespace {

// The editable state of one player. A test changes its fields between requests, and input() turns
// whatever they hold at that moment into the next request. The defaults form a valid sign-up.
struct Player {
    std::string username = "alice_01", password = "correct horse", email = "alice@example.org", nickname = "Alice";
    std::string code, newPassword, token;
    // Every kind of request gets the same full set of fields, so a code or token left over from an
    // earlier step is sent again unless the test clears it.
    AccountRequestInput input() const {
        AccountRequestInput in = SignUpInput(username, email, nickname, password);
        in.code = code;
        in.newPassword = newPassword;
        in.rememberedToken = token;
        return in;
    }
};

// GoogleTest builds a new instance for each test, so each one has its own server, connected client
// and Player, and no account carries over.
class ServerAccounts : public ::testing::Test {
protected:
    ServerFixture server;
    LinkClient client;
    Player p;
    void SetUp() override {
        // The running test's name goes to the server fixture. start() returns an error text, with
        // an empty string meaning success; a fatal failure in SetUp keeps the test body from
        // running.
        ASSERT_EQ(
            server.start(::testing::UnitTest::GetInstance()->current_test_info()->name(), {{"vantor.exe", "game"}}),
            "");
        ASSERT_TRUE(client.connect(server)) << client.link.errorText();
    }
    // Sends one request built from the current state of p and returns the reply. ASSERT macros
    // need a void function, so a missing reply is recorded with EXPECT and the caller gets a
    // default AccountReply.
    AccountReply ask(AccountRequestKind kind) {
        AccountReply r;
        EXPECT_TRUE(client.ask(kind, p.input(), r)) << "no reply to kind " << static_cast<int>(kind);
        return r;
    }
    // Signs the player up and verifies the mailed code.
    void signUpAndVerify() {
        AccountReply r = ask(AccountRequestKind::SignUp);
        ASSERT_TRUE(r.awaitingVerification) << r.message;
        p.code = server.lastCode();
        r = ask(AccountRequestKind::VerifyCode);
        ASSERT_TRUE(r.ok) << r.message;
        // Keeps the token for tests that log in with it later, and clears the code because
        // VerifyCode with an empty code has a meaning of its own: it asks for a new mail.
        p.token = r.token;
        p.code.clear();
    }
};

TEST_F(ServerAccounts, CodeFlowFromSignUpToNewPassword) {
    AccountReply r = ask(AccountRequestKind::SignUp);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.awaitingVerification);
    EXPECT_EQ(r.message.rfind("Account created", 0), 0u) << r.message;
    std::string mail = server.lastMail();
    EXPECT_NE(mail.find("To: alice@example.org\n"), std::string::npos);
    std::string firstCode = server.lastCode();
    ASSERT_EQ(firstCode.size(), 6u) << mail;

    // Not verified yet: the right password leads to the code page, not in.
    r = ask(AccountRequestKind::PasswordLogIn);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.awaitingVerification);

    // A wrong code is refused with the flag; an empty one mails a fresh code.
    p.code = firstCode == "000000" ? "111111" : "000000";
    r = ask(AccountRequestKind::VerifyCode);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.awaitingVerification);
    size_t mails = server.mailCount();
    p.code.clear();
    r = ask(AccountRequestKind::VerifyCode);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.awaitingVerification);
    EXPECT_EQ(server.mailCount(), mails + 1);

    // Reads the mail again, since the empty request above sent another one after firstCode was
    // taken.
    p.code = server.lastCode();
    r = ask(AccountRequestKind::VerifyCode);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.username, "alice_01");
    EXPECT_EQ(r.nickname, "Alice");
    EXPECT_EQ(r.handle.rfind("Alice#", 0), 0u);
    // "Alice#" is 6 characters, so a length of 10 leaves 4 for the tag after the nickname.
    EXPECT_EQ(r.handle.size(), 10u);
    EXPECT_EQ(r.token.size(), 64u);
    EXPECT_FALSE(r.dontRemember);
    std::string token1 = r.token;

    // The token logs in once and is replaced.
    p.code.clear();
    p.token = token1;
    r = ask(AccountRequestKind::TokenLogIn);
    ASSERT_TRUE(r.ok) << r.message;
    std::string token2 = r.token;
    EXPECT_NE(token2, token1);
    // p.token still holds token1, so this is a second use of the same token. token2 stays unused
    // for the check after the reset.
    r = ask(AccountRequestKind::TokenLogIn);
    EXPECT_FALSE(r.ok) << "a rotated token must not log in again";

    r = ask(AccountRequestKind::PasswordLogIn);
    ASSERT_TRUE(r.ok) << r.message;
    std::string token3 = r.token;

    // Reset: the same answer for a known and an unknown name.
    p.username = "alice@example.org";
    r = ask(AccountRequestKind::SendResetCode);
    std::string known = r.message;
    EXPECT_FALSE(r.ok);
    p.username = "nobody_here";
    r = ask(AccountRequestKind::SendResetCode);
    EXPECT_EQ(r.message, known);

    p.username = "alice_01";
    // The latest request was for the unknown name, so this also relies on that request mailing no
    // code: the last one must still be Alice's.
    p.code = server.lastCode();
    p.newPassword = "a better password";
    r = ask(AccountRequestKind::SetNewPassword);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("Password changed", 0), 0u) << r.message;
    // The message has to go on after the opening words, not stop at them.
    EXPECT_GT(r.message.size(), std::string("Password changed").size());

    // Every remembered log-in ended; the old password is gone, the new one works.
    for (const std::string& t : {token2, token3}) {
        p.token = t;
        r = ask(AccountRequestKind::TokenLogIn);
        EXPECT_FALSE(r.ok);
    }
    r = ask(AccountRequestKind::PasswordLogIn);
    EXPECT_FALSE(r.ok);
    p.password = "a better password";
    r = ask(AccountRequestKind::PasswordLogIn);
    EXPECT_TRUE(r.ok) << r.message;

    // The reset code is used up.
    p.newPassword = "yet another password";
    r = ask(AccountRequestKind::SetNewPassword);
    EXPECT_NE(r.message.rfind("Password changed", 0), 0u);
}

TEST_F(ServerAccounts, SignUpRefusals) {
    signUpAndVerify();
    // Each case changes a copy of a player whose name and email are already registered. The format
    // cases keep Alice's taken email, or replace only that, so they also show that format errors
    // are reported ahead of "already has an account".
    struct Case {
        const char* what;
        std::function<void(Player&)> change;
        const char* message;
    } cases[] = {
        {"short name", [](Player& q) { q.username = "ab"; }, "Usernames are 3-16 letters, digits or _"},
        {"hyphen", [](Player& q) { q.username = "bob-1"; }, "Usernames are 3-16 letters, digits or _"},
        {"short nickname",
         [](Player& q) {
             q.username = "bob";
             q.nickname = "Bo";
         },
         "Nicknames are 3-16 characters"},
        {"short password",
         [](Player& q) {
             q.username = "bob";
             q.password = "1234567";
         },
         "Passwords are 8 or more characters"},
        {"email",
         [](Player& q) {
             q.username = "bob";
             q.email = "bob.example@org";
         },
         "That email doesn't look right"},
        {"name taken",
         [](Player& q) {
             q.username = "ALICE_01";
             q.email = "other@example.org";
         },
         "That username is taken"},
        {"email taken",
         [](Player& q) {
             q.username = "bob";
             q.email = "Alice@Example.org";
         },
         "That email already has an account"},
    };
    for (const Case& c : cases) {
        // Restored at the end of the pass, so that one case's changes don't leak into the next and
        // hide its message.
        Player saved = p;
        c.change(p);
        AccountReply r = ask(AccountRequestKind::SignUp);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_FALSE(r.awaitingVerification) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
        p = saved;
    }
    // Accepting an older version of a document than the current one is refused.
    p.username = "bob";
    p.email = "bob@example.org";
    AccountRequestInput in = p.input();
    in.acceptedPrivacyVersion = 0;
    AccountReply r;
    // Calls the client directly because the fixture's ask() would rebuild the input from p and
    // lose the changed version.
    ASSERT_TRUE(client.ask(AccountRequestKind::SignUp, in, r));
    EXPECT_FALSE(r.awaitingVerification);
    EXPECT_FALSE(r.message.empty());
}

TEST_F(ServerAccounts, GuestIsSignedInButNotRemembered) {
    AccountReply r = ask(AccountRequestKind::PlayAsGuest);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(r.dontRemember);
    EXPECT_EQ(r.handle.rfind("Guest#", 0), 0u);
    // A guest still receives a token; dontRemember is what tells the client not to keep it.
    EXPECT_FALSE(r.token.empty());
}

TEST_F(ServerAccounts, WrongPasswordsAreRefusedAndThenLimited) {
    signUpAndVerify();
    std::string right = p.password;
    p.password = "wrong password";
    AccountReply r = ask(AccountRequestKind::PasswordLogIn);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Wrong username or password");
    p.username = "nobody_here";
    AccountReply unknown = ask(AccountRequestKind::PasswordLogIn);
    EXPECT_EQ(unknown.message, r.message) << "an unknown name must read like a wrong password";
    p.username = "alice_01";
    // Nine more failures, i = 1 to 9, join the first one above to make ten for alice_01. The
    // attempt on the unknown name went to a different username.
    for (int i = 1; i < 10; ++i) ask(AccountRequestKind::PasswordLogIn);
    // With the correct password restored, a refusal can only come from the limit.
    p.password = right;
    r = ask(AccountRequestKind::PasswordLogIn);
    EXPECT_FALSE(r.ok) << "the account's failed log-ins are limited";
    EXPECT_NE(r.message.find("Too many"), std::string::npos) << r.message;
}

TEST_F(ServerAccounts, BanIsShownOnTheNextLogIn) {
    signUpAndVerify();
    int64_t until =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        3600;
    {
        // A second store opened on the running server's database. The ban has to take effect at
        // the next log-in without a restart.
        AccountStore admin;
        ASSERT_EQ(OpenAccountStore(admin, server.root + "data"), "");
        // until was set 3600 seconds ahead, so until - 3600 gives back the current time and the
        // ban lasts one hour.
        ASSERT_TRUE(BanUser(admin, "alice_01", "Cheating in ranked", "Mod#0001", until, until - 3600));
    }
    AccountReply r = ask(AccountRequestKind::PasswordLogIn);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.banned);
    EXPECT_EQ(r.username, "alice_01");
    EXPECT_EQ(r.banReason, "Cheating in ranked");
    EXPECT_EQ(r.bannedBy, "Mod#0001");
    EXPECT_EQ(r.banEnds, static_cast<uint64_t>(until));
    // The token from signing up is still unused, because the password log-in in between was
    // refused and p.token never changed.
    r = ask(AccountRequestKind::TokenLogIn);
    EXPECT_TRUE(r.banned) << "a remembered log-in shows the ban too";
    {
        AccountStore admin;
        ASSERT_EQ(OpenAccountStore(admin, server.root + "data"), "");
        ASSERT_TRUE(UnbanUser(admin, "alice_01"));
    }
    r = ask(AccountRequestKind::PasswordLogIn);
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(ServerAccounts, EveryFileOfTheDataFolderIsOwnerOnly) {
    signUpAndVerify();  // a mail in the outbox, rows in the database and its WAL
    ASSERT_EQ(server.mailCount(), 1u);
    size_t files = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(server.root + "data")) {
        // The mask keeps the special bits along with the read, write and execute bits, so a stray
        // setgid or sticky bit would fail the exact comparisons below too.
        fs::perms rights = e.status().permissions() & fs::perms::mask;
        if (e.is_directory()) {
            EXPECT_EQ(rights, fs::perms::owner_all) << e.path();
        } else {
            EXPECT_EQ(rights, fs::perms::owner_read | fs::perms::owner_write) << e.path();
            ++files;
        }
    }
    // Guards against a loop that passes because it found little or nothing to check.
    EXPECT_GE(files, 3u) << "the database, its WAL and the mail";
    // The recursive iterator yields only what lies inside the folder, so the folder itself needs
    // its own check.
    EXPECT_EQ(fs::status(server.root + "data").permissions() & fs::perms::mask, fs::perms::owner_all);
}

TEST_F(ServerAccounts, DocumentsArriveWithTheirVersions) {
    client.link.requestDocument(DocumentKind::TermsOfService);
    client.link.requestDocument(DocumentKind::PrivacyPolicy);
    client.link.requestDocument(DocumentKind::CodeOfConduct);
    // The three requests go out together and the test waits for all of them; looking each one up
    // by kind means their order of arrival doesn't matter.
    ASSERT_TRUE(PollUntil([&] { client.link.poll(); }, [&] { return client.link.documents.size() == 3; }));
    const ServerDocument* terms = client.link.findDocument(DocumentKind::TermsOfService);
    ASSERT_NE(terms, nullptr);
    EXPECT_EQ(terms->version, 1);
    EXPECT_EQ(terms->text.rfind("# Vantor Terms of Service", 0), 0u) << "the version line is not part of the text";
    EXPECT_NE(client.link.findDocument(DocumentKind::CodeOfConduct)->text.find("Code of Conduct"), std::string::npos);
}

TEST_F(ServerAccounts, RequestReplayedOnAnotherConnectionIsRefused) {
    LinkClient other;
    ASSERT_TRUE(other.connect(server));
    KeyPair replyKeys = makeKeyPair();
    AccountRequest request;
    request.kind = AccountRequestKind::PlayAsGuest;
    // Ties the request to the first connection. It is built and encoded by hand so that the very
    // same bytes can be sent over both links.
    request.sessionNonce = client.link.sessionNonce;
    PublicKey pub = publicHalf(replyKeys);
    std::copy(pub.begin(), pub.end(), request.replyPublicKey.begin());
    std::vector<uint8_t> bytes = encodeAccountRequest(request, client.link.serverStaticKey);

    // The second link gets the matching reply keys, so an empty reply list can't be blamed on an
    // answer it was unable to read.
    other.link.replyKeys = replyKeys;
    other.link.transport.send(0, bytes, true);
    // Running into the time limit is the expected outcome here, so the result is not checked.
    PollUntil([&] { other.link.poll(); }, [&] { return !other.link.replies.empty(); }, 1500);
    EXPECT_TRUE(other.link.replies.empty()) << "a request made for another connection was answered";
    // The counter shows that the request reached the server and was dropped as a replay, which
    // silence alone would not prove.
    EXPECT_NE(server.server.metrics.text().find("vantor_account_requests_dropped_total{reason=\"replayed\"} 1\n"),
              std::string::npos);

    // The same bytes succeed on their own connection. This shows that they were well formed and
    // that the refused replay did not use them up.
    client.link.replyKeys = replyKeys;
    client.link.transport.send(0, bytes, true);
    ASSERT_TRUE(PollUntil([&] { client.link.poll(); }, [&] { return !client.link.replies.empty(); }));
    EXPECT_TRUE(client.link.replies.front().ok);
}

// Housekeeping runs on its own timer: expired tokens and old counter rows go without any request.
TEST(ServerHousekeeping, ExpiredRowsArePrunedOnATimer) {
    ServerFixture server;
    // Must be set before start(). This is why the test has its own ServerFixture, as the
    // ServerAccounts fixture has already started its server when a test body begins.
    server.adjust = [](ServerConfig& c) { c.pruneIntervalSeconds = 0.05; };
    ASSERT_EQ(server.start("housekeeping", {{"vantor.exe", "game"}}), "");
    AccountStore store;
    ASSERT_EQ(OpenAccountStore(store, server.root + "data"), "");
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    int64_t id = CreateAccount(store, "erin", "erin@example.org", "Erin", "h", 1, 1, now);
    ASSERT_GT(id, 0);
    std::string live = IssueToken(store, id, now);
    // Issued one lifetime and 10 seconds ago, so it expired 10 seconds before now.
    std::string dead = IssueToken(store, id, now - TokenLifetimeSeconds - 10);
    RecordEvent(store, "login-addr", "10.1.1.1", now - 2 * LongestCounterWindowSeconds);
    RecordEvent(store, "login-addr", "10.1.1.1", now);
    // A pass deletes counter rows, codes and tokens one table after another, so the test waits
    // until both the old counter row and the expired token are gone.
    EXPECT_TRUE(PollUntil([] {}, [&] { return CountEvents(store, "login-addr", "10.1.1.1", 0) == 1; }))
        << "the old counter row was never pruned";
    // Asked as of time 0, long before the token's expiry, so a result of 0 means that the row is
    // gone and not merely that it has expired.
    EXPECT_TRUE(PollUntil([] {}, [&] { return TakeToken(store, dead, 0, false) == 0; }))
        << "the expired token was never pruned";
    // Pruning must be selective: the token issued at the current time still leads to its account.
    EXPECT_EQ(TakeToken(store, live, now, false), id);
}

}  // namespace
