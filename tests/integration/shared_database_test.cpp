// Two vantor-server processes on their own ports sharing one PostgreSQL database: what one
// server writes, the other honours (accounts, rotated tokens, bans, failed log-ins), and a
// database that goes away is told to the player while the servers stay up.
#include <gtest/gtest.h>

#include "tests/integration/server_fixture.h"
#include "tests/integration/update_server_process.h"
#include "tests/support/outbox.h"
#include "tests/support/postgres_server.h"

namespace {

// Signing up and logging in use the same input, so a test that passes another password gets a
// wrong log-in for the same account.
AccountRequestInput Alice(std::string_view password = "correct horse") {
    return SignUpInput("alice_01", "alice@example.org", "Alice", password);
}

class SharedDatabase : public ::testing::Test {
protected:
    TempFolder dir{"shared-db"};
    std::string uri;
    // Members are destroyed in reverse order: the clients go first, then both servers are stopped,
    // and only then does the folder holding their data and logs go.
    ServerProcess one, two;
    LinkClient onOne, onTwo;

    void SetUp() override {
        PostgresTestServer& pg = SharedPostgres();
        // A skip in SetUp also keeps the test body from running, so no test sees an empty uri.
        if (!pg.running) GTEST_SKIP() << pg.error;
        uri = pg.newDatabase();
        ASSERT_FALSE(uri.empty()) << pg.error;
        // One tiny file is enough: the servers need a release to start on, but nothing here
        // downloads it.
        WriteBytes(dir.path("source/vantor.exe"), "game");
        ASSERT_EQ(publishRelease(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, dir.path("source"), dir.path("release"), "1.0"),
                  "");
        // Each server is a copy of its own, with its own data folder (its outbox), one database.
        const std::vector<std::string> shared = {"--database", uri, "--failed-logins-per-account", "3"};
        // start() returns once the log names the listening port, so the port is known by the time
        // the clients connect below.
        ASSERT_EQ(one.start(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, dir.path("release"), dir.path("one"), shared), "");
        ASSERT_EQ(two.start(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, dir.path("release"), dir.path("two"), shared), "");
        ASSERT_NE(one.port, two.port);
        ASSERT_TRUE(onOne.connect(one.port)) << onOne.link.errorText();
        ASSERT_TRUE(onTwo.connect(two.port)) << onTwo.link.errorText();
    }

    // Signs Alice up on server one and verifies her on server two; her token.
    std::string signUpOnOneVerifyOnTwo() {
        // EXPECT is used throughout because gtest's ASSERT macros return void and this function
        // returns a string. A caller that needs the token has to check it for itself.
        AccountReply r = onOne.answer(AccountRequestKind::SignUp, Alice());
        EXPECT_TRUE(r.awaitingVerification) << r.message;
        AccountRequestInput in = Alice();
        // The request only views its fields: the code must outlive it.
        const std::string code = NewestCode(dir.root / "one" / "outbox");
        in.code = code;
        EXPECT_EQ(code.size(), 6u);
        r = onTwo.answer(AccountRequestKind::VerifyCode, in);
        EXPECT_TRUE(r.ok) << r.message;
        return r.token;
    }
};

TEST_F(SharedDatabase, AnAccountMadeOnOneLogsInOnTheOtherAndARotatedTokenIsRefusedByBoth) {
    std::string first = signUpOnOneVerifyOnTwo();
    ASSERT_FALSE(first.empty());
    AccountReply r = onOne.answer(AccountRequestKind::PasswordLogIn, Alice());
    EXPECT_TRUE(r.ok) << r.message;

    AccountRequestInput in = Alice();
    in.rememberedToken = first;
    // Logging in with a token uses it up: the reply carries its successor, and the old one is dead
    // from here on.
    r = onOne.answer(AccountRequestKind::TokenLogIn, in);
    ASSERT_TRUE(r.ok) << r.message;
    std::string second = r.token;
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first);
    // Server two goes first because it took no part in the rotation, so it can only know of it
    // through the database.
    for (LinkClient* client : {&onTwo, &onOne}) {
        r = client->answer(AccountRequestKind::TokenLogIn, in);
        EXPECT_FALSE(r.ok) << "a token rotated by one server is refused by every server";
        EXPECT_EQ(r.message, "Your saved log-in has ended: log in again");
    }
    // The two refusals of the old token must not have ended the new one.
    in.rememberedToken = second;
    r = onTwo.answer(AccountRequestKind::TokenLogIn, in);
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(SharedDatabase, ABanSetByTheCommandHoldsOnEveryServer) {
    std::string token = signUpOnOneVerifyOnTwo();
    // The ban subcommand works on the database directly and is given neither server's address, so
    // both can only learn of the ban from there. The output goes to a file to be shown if the
    // command fails.
    std::string command = shellQuote(std::string(VANTOR_BIN_DIR) + "/vantor-server") + " ban --database " +
                          shellQuote(uri) + " alice_01 --reason Cheating --by Mod#0001 >" +
                          shellQuote(dir.path("ban.log")) + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadBytes(dir.path("ban.log"));
    // The ban is checked on both ways in: password on server one, remembered token on server two.
    AccountReply r = onOne.answer(AccountRequestKind::PasswordLogIn, Alice());
    EXPECT_TRUE(r.banned) << r.message;
    EXPECT_EQ(r.banReason, "Cheating");
    AccountRequestInput in = Alice();
    in.rememberedToken = token;
    r = onTwo.answer(AccountRequestKind::TokenLogIn, in);
    EXPECT_TRUE(r.banned) << r.message;
    EXPECT_EQ(r.bannedBy, "Mod#0001");
}

TEST_F(SharedDatabase, FailedLogInsCountAcrossServers) {
    signUpOnOneVerifyOnTwo();
    EXPECT_EQ(onOne.answer(AccountRequestKind::PasswordLogIn, Alice("wrong one")).message,
              "Wrong username or password");
    EXPECT_EQ(onOne.answer(AccountRequestKind::PasswordLogIn, Alice("wrong two")).message,
              "Wrong username or password");
    // The limit is 3 per account: two failures on server one plus this one on server two reach it,
    // though neither server saw three itself. This third attempt still gets the ordinary message;
    // the lock shows from the next one.
    EXPECT_EQ(onTwo.answer(AccountRequestKind::PasswordLogIn, Alice("wrong three")).message,
              "Wrong username or password");
    for (LinkClient* client : {&onTwo, &onOne}) {
        // Even the right password is refused while the account is locked.
        AccountReply r = client->answer(AccountRequestKind::PasswordLogIn, Alice());
        EXPECT_FALSE(r.ok);
        // rfind from position 0 yields 0 only if the message starts with this text; the wait that
        // follows it varies.
        EXPECT_EQ(r.message.rfind("Too many failed log-ins: wait ", 0), 0u) << r.message;
    }
}

TEST_F(SharedDatabase, ADatabaseAwayIsToldAndTheServersStayUpAndReconnect) {
    signUpOnOneVerifyOnTwo();
    PostgresTestServer& pg = SharedPostgres();
    // This PostgreSQL is shared with the other tests. Up to the restart below there are only
    // EXPECTs, so a failed check can't leave it stopped for them.
    pg.stop();
    for (LinkClient* client : {&onOne, &onTwo}) {
        AccountReply r = client->answer(AccountRequestKind::PasswordLogIn, Alice());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "The server can't reach its account database: try again later");
    }
    EXPECT_TRUE(one.running());
    EXPECT_TRUE(two.running());
    // A server started while the database is away says so and ends.
    ServerProcess late;
    std::string err =
        late.start(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, dir.path("release"), dir.path("late"), {"--database", uri});
    // start() returns this text with the log appended when the child exits before listening, so
    // the reason can be looked for in the same string.
    EXPECT_NE(err.find("vantor-server ended"), std::string::npos) << err;
    EXPECT_NE(err.find("Couldn't reach the account database postgresql://vantor@/"), std::string::npos) << err;

    ASSERT_TRUE(pg.restart());
    // The same servers and clients as before the outage, with nothing restarted but the database.
    for (LinkClient* client : {&onOne, &onTwo}) {
        AccountReply r = client->answer(AccountRequestKind::PasswordLogIn, Alice());
        EXPECT_TRUE(r.ok) << "the servers connect again: " << r.message;
    }
}

}  // namespace
