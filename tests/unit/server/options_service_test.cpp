// vantor-server's command line, and the account rules that need no network.
#include "server/account_service.h"
#include "server/server_options.h"

#include <gtest/gtest.h>

#include "tests/support/signup_cases.h"
#include "tests/support/temp_folder.h"

namespace {

// Parses server command lines into a ServerCommand, then sends sign-ups and verification codes
// through HandleAccountRequest. The parser gets its arguments without the program name and returns
// an empty string on success or an error text. Each account test that needs a store opens one in
// its own temporary folder and passes the time as an argument, so a code can expire without
// waiting. Codes and spent attempts live in the store, so the calls within a test build on each
// other.
TEST(ServerOptions, DefaultsServeTheDemo) {
    ServerCommand c;
    ASSERT_EQ(ParseServerCommandLine({}, c), "");
    EXPECT_EQ(c.kind, ServerCommandKind::Serve);
    EXPECT_EQ(c.config.listenHost, "127.0.0.1");
    EXPECT_EQ(c.config.port, 27777);
    EXPECT_EQ(c.config.hashCost, PasswordHashCost::Interactive);
    EXPECT_EQ(c.config.metricsHost, "");  // no metrics unless asked for
}

// One line sets the options together, then each bad line is tried alone, so that a mistake cannot
// hide behind another.
TEST(ServerOptions, EveryOptionAndItsMistakes) {
    ServerCommand c;
    ASSERT_EQ(ParseServerCommandLine({"--listen",
                                      "0.0.0.0:4000",
                                      "--data",
                                      "d",
                                      "--release",
                                      "r",
                                      "--documents",
                                      "o",
                                      "--server-key",
                                      "k",
                                      "--update-public-key",
                                      "u",
                                      "--max-clients",
                                      "50",
                                      "--mail-command",
                                      "mailer -t",
                                      "--password-hash-cost",
                                      "moderate",
                                      "--metrics",
                                      "10.0.0.5:9187"},
                                     c),
              "");
    EXPECT_EQ(c.config.listenHost, "0.0.0.0");
    EXPECT_EQ(c.config.port, 4000);
    EXPECT_EQ(c.config.dataFolder, "d");
    EXPECT_EQ(c.config.maxClients, 50u);
    EXPECT_EQ(c.config.updatePublicKeyFile, "u");
    // The command is split at the space into program and argument, so "mailer -t" becomes two
    // strings.
    EXPECT_EQ(c.config.mailCommand, (std::vector<std::string>{"mailer", "-t"}));
    EXPECT_EQ(c.config.hashCost, PasswordHashCost::Moderate);
    EXPECT_EQ(c.config.metricsHost, "10.0.0.5");
    EXPECT_EQ(c.config.metricsPort, 9187);
    // Each line breaks one rule: a port above 65535, an empty host, a missing port or value, a
    // zero client count, an unknown cost or option, or a ban or unban lacking its reason, data
    // folder or user, or naming two users.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--listen", "host:99999"},
                                               {"--listen", ":80"},
                                               {"--metrics", "localhost"},  // the port is not optional
                                               {"--metrics", "host:65536"},
                                               {"--metrics"},
                                               {"--max-clients", "0"},
                                               {"--max-clients"},
                                               {"--update-public-key"},
                                               {"--password-hash-cost", "low"},
                                               {"--frobnicate"},
                                               {"ban", "--data", "d", "alice"},
                                               {"ban", "alice", "--reason", "x"},
                                               {"unban", "--data", "d"},
                                               {"ban", "--data", "d", "a", "b", "--reason", "x"}}) {
        EXPECT_NE(ParseServerCommandLine(bad, c), "") << bad[0];
    }
}

TEST(ServerOptions, BanAndUnban) {
    ServerCommand c;
    // The user is the one argument without an option name and may stand between the options.
    ASSERT_EQ(ParseServerCommandLine(
                  {"ban", "--data", "d", "alice", "--reason", "Spam", "--by", "Mod#1", "--until", "1900000000"}, c),
              "");
    EXPECT_EQ(c.kind, ServerCommandKind::Ban);
    EXPECT_EQ(c.user, "alice");
    EXPECT_EQ(c.reason, "Spam");
    EXPECT_EQ(c.bannedBy, "Mod#1");
    EXPECT_EQ(c.until, 1900000000);
    // Parses into the same command object, so the kind has to be overwritten by each call. An
    // unban needs no reason.
    ASSERT_EQ(ParseServerCommandLine({"unban", "--data", "d", "alice"}, c), "");
    EXPECT_EQ(c.kind, ServerCommandKind::Unban);
}

// The same table the launcher's step 1 runs: a sign-up the launcher lets through creates the
// account, and one it stops is refused here with the very sentence the launcher showed.
TEST(AccountRules, SignUpRequestsKeepTheLaunchersRules) {
    const int64_t now = 1'800'000'000;
    for (const SignUpCase& c : SignUpCases()) {
        // A fresh store for every case, so that a name or email taken by an earlier case cannot
        // change the answer.
        TempFolder dir;
        AccountStore store;
        ASSERT_EQ(OpenAccountStore(store, dir.path("data")), "");
        AccountServiceSettings settings;
        settings.mail.outboxFolder = dir.path("outbox/");
        AccountRequest r;
        r.kind = AccountRequestKind::SignUp;
        r.username = c.user;
        r.nickname = c.nick;
        r.credential = c.password;
        r.email = c.email;
        // Accepts the versions the service currently asks for, so the outcome depends only on the
        // fields from the table.
        r.termsVersion = settings.termsVersion;
        r.privacyVersion = settings.privacyVersion;
        AccountOutcome o = HandleAccountRequest(store, settings, r, "127.0.0.1:5000", now);
        // An empty message in the table marks a sign-up that must succeed; any other text is the
        // exact refusal expected.
        if (c.message.empty()) {
            EXPECT_TRUE(o.reply.awaitingVerification) << o.reply.message << " for " << c.user << " " << c.email;
            // rfind with position 0 tests for a prefix, so the rest of the sentence may change
            // freely.
            EXPECT_EQ(o.reply.message.rfind("Account created", 0), 0u) << o.reply.message;
        } else {
            EXPECT_FALSE(o.reply.awaitingVerification) << c.user << " " << c.nick << " " << c.email;
            EXPECT_EQ(o.reply.message, c.message) << c.user << " " << c.nick << " " << c.password << " " << c.email;
        }
    }
}

// The same password hashed twice gives different strings because each hash has its own salt, so a
// check has to go through CheckPassword and never compare two hashes. An empty stored hash does
// not match the password tried here.
TEST(AccountRules, PasswordHashesAreArgon2idAndSalted) {
    std::string a = HashPassword("correct horse", PasswordHashCost::Interactive);
    std::string b = HashPassword("correct horse", PasswordHashCost::Interactive);
    EXPECT_EQ(a.rfind("$argon2id$", 0), 0u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(CheckPassword("correct horse", a));
    EXPECT_FALSE(CheckPassword("correct horsE", a));
    EXPECT_FALSE(CheckPassword("anything", ""));
}

TEST(AccountRules, VerificationCodeAttemptsAreLimitedThroughTheService) {
    TempFolder dir;
    AccountStore store;
    ASSERT_EQ(OpenAccountStore(store, dir.path("data")), "");
    AccountServiceSettings settings;
    settings.mail.outboxFolder = dir.path("outbox/");
    const int64_t now = 1'800'000'000;
    AccountRequest r;
    r.kind = AccountRequestKind::SignUp;
    r.username = "carol";
    r.nickname = "Carol";
    r.credential = "password 123";
    r.email = "carol@example.org";
    r.termsVersion = 1;
    r.privacyVersion = 1;
    AccountOutcome o = HandleAccountRequest(store, settings, r, "127.0.0.1:5000", now);
    ASSERT_TRUE(o.reply.awaitingVerification) << o.reply.message;
    // The log line must not contain the password from the request.
    EXPECT_EQ(o.logLine.find("password 123"), std::string::npos);
    r.kind = AccountRequestKind::VerifyCode;
    r.code = "999999";
    AccountRecord a;
    ASSERT_TRUE(FindAccount(store, "carol", false, now, a));
    // The code from the sign-up went out by mail; issuing one here gives the test a value it
    // knows.
    std::string real = IssueCode(store, a.id, CodePurpose::VerifyEmail, now);
    // The real code could by chance equal the wrong guess, and the test would then verify the
    // account instead of failing. Another guess rules that out.
    if (real == "999999") r.code = "888888";
    // Uses up all the attempts. Each wrong code is refused but leaves the player awaiting
    // verification, so a new code can still be asked for.
    for (int i = 0; i < CodeAttemptLimit; ++i) {
        o = HandleAccountRequest(store, settings, r, "127.0.0.1:5000", now);
        EXPECT_FALSE(o.reply.ok);
        EXPECT_TRUE(o.reply.awaitingVerification);
    }
    // `o` still holds the reply to the last attempt, the one that reached the limit.
    EXPECT_NE(o.reply.message.find("Too many"), std::string::npos) << o.reply.message;
    // Now the right code is sent, and it must fail as well: running out of attempts ends the code
    // itself, not just the wrong guesses.
    r.code = real;
    o = HandleAccountRequest(store, settings, r, "127.0.0.1:5000", now);
    EXPECT_FALSE(o.reply.ok) << "the code is gone once its attempts ran out";
    // An expired code is refused; a fresh one works.
    real = IssueCode(store, a.id, CodePurpose::VerifyEmail, now);
    r.code = real;
    // One second past the code's lifetime. Only the argument moves, so the next code is again
    // issued at the original time and used 60 s later, well within its life.
    o = HandleAccountRequest(store, settings, r, "127.0.0.1:5000", now + CodeLifetimeSeconds + 1);
    EXPECT_FALSE(o.reply.ok);
    r.code = IssueCode(store, a.id, CodePurpose::VerifyEmail, now);
    o = HandleAccountRequest(store, settings, r, "127.0.0.1:5000", now + 60);
    EXPECT_TRUE(o.reply.ok) << o.reply.message;
    EXPECT_EQ(o.logLine.find(r.code), std::string::npos) << "codes never reach the log";
    // Searching for an empty string succeeds at position 0, so this check also fails if the log-in
    // returned no token.
    EXPECT_EQ(o.logLine.find(o.reply.token), std::string::npos);
}

TEST(AccountRules, UnknownKindsAreRefused) {
    TempFolder dir;
    AccountStore store;
    ASSERT_EQ(OpenAccountStore(store, dir.path("data")), "");
    AccountRequest r;
    // Only the raw number is set and the other fields keep their defaults. The service must answer
    // with a refusal that carries some text, whatever its wording.
    r.rawKind = 42;
    AccountOutcome o = HandleAccountRequest(store, AccountServiceSettings{}, r, "1.2.3.4:1", 1'800'000'000);
    EXPECT_FALSE(o.reply.ok);
    EXPECT_FALSE(o.reply.message.empty());
}

}  // namespace
