// The account store: schema, tokens kept as hashes, codes with expiry and attempt limits, counters, bans.
#include "server/account_store.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

#include <sqlite3.h>

namespace {

// Calls the account store's functions directly, on a store in a temporary folder where SetUp has
// created one unverified account, Alice_1. `now` never changes; expiry, counting windows and ban
// ends are reached by passing an earlier or later time to a call. CreateAccount and TakeToken
// answer with an account id, and 0 means refused. Where the stored form matters, a test queries
// the database itself.
class Store : public ::testing::Test {
protected:
    TempFolder dir;
    AccountStore store;
    int64_t id = 0;
    const int64_t now = 1'800'000'000;
    void SetUp() override {
        ASSERT_EQ(OpenAccountStore(store, dir.path("data")), "");
        id = CreateAccount(store, "Alice_1", "alice@example.org", "Alice", "hash", 1, 1, now);
        ASSERT_GT(id, 0);
    }
};

TEST_F(Store, NamesAndAddressesAreUniqueWithoutLetterCase) {
    // Each call clashes in one thing only: this one in the name, the next in the address, so each
    // rule is checked by itself.
    EXPECT_EQ(CreateAccount(store, "alice_1", "other@example.org", "A2", "h", 1, 1, now), 0);
    EXPECT_EQ(CreateAccount(store, "bob", "ALICE@example.org", "B", "h", 1, 1, now), 0);
    AccountRecord a;
    ASSERT_TRUE(FindAccount(store, "ALICE_1", false, now, a));
    EXPECT_EQ(a.username, "Alice_1");
    EXPECT_FALSE(a.verified);
    // Only the nickname and the "#" are compared; what follows them is chosen by the store.
    EXPECT_EQ(a.handle.substr(0, 6), "Alice#");
    EXPECT_FALSE(FindAccount(store, "alice@example.org", false, now, a)) << "an address only matches when asked for";
    EXPECT_TRUE(FindAccount(store, "alice@example.org", true, now, a));
    // A quote in a name is data, never SQL.
    EXPECT_FALSE(FindAccount(store, "x' OR '1'='1", true, now, a));
}

TEST_F(Store, ReopeningKeepsDataAndANewerSchemaIsRefused) {
    {
        AccountStore again;
        ASSERT_EQ(OpenAccountStore(again, dir.path("data")), "");
        AccountRecord a;
        EXPECT_TRUE(FindAccountById(again, id, now, a));
        // Raises the schema number in the file far above the store's own. The connection goes out
        // of scope before the next open, while the fixture's store stays open throughout.
        sqlite3_exec(again.db, "PRAGMA user_version=99;", nullptr, nullptr, nullptr);
    }
    AccountStore newer;
    EXPECT_NE(OpenAccountStore(newer, dir.path("data")).find("newer"), std::string::npos);
}

TEST_F(Store, TokensAreStoredOnlyAsHashesAndUsedOnce) {
    std::string token = IssueToken(store, id, now);
    ASSERT_EQ(token.size(), 64u);
    {
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(store.db, "SELECT hash FROM tokens", -1, &q, nullptr);
        ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
        // The hash is a blob and may hold zero bytes, so its length is passed along. It is copied
        // before sqlite3_finalize, after which the column's pointer is no longer valid.
        std::string stored(static_cast<const char*>(sqlite3_column_blob(q, 0)), sqlite3_column_bytes(q, 0));
        sqlite3_finalize(q);
        EXPECT_EQ(stored.find(token), std::string::npos);
    }
    // The last argument says whether the token is used up: with false it stays valid, with true it
    // works this once, and the third call finds nothing.
    EXPECT_EQ(TakeToken(store, token, now, false), id);
    EXPECT_EQ(TakeToken(store, token, now, true), id);
    EXPECT_EQ(TakeToken(store, token, now, true), 0);
    std::string late = IssueToken(store, id, now);
    // The end is exclusive: a token is already refused at exactly `now` plus its lifetime.
    EXPECT_EQ(TakeToken(store, late, now + TokenLifetimeSeconds, false), 0) << "expired";
    // An account can hold several tokens at once, and RevokeTokens ends them all.
    std::string a = IssueToken(store, id, now), b = IssueToken(store, id, now);
    RevokeTokens(store, id);
    EXPECT_EQ(TakeToken(store, a, now, false), 0);
    EXPECT_EQ(TakeToken(store, b, now, false), 0);
    EXPECT_EQ(TakeToken(store, "", now, false), 0);
}

TEST_F(Store, CodesExpireRunOutOfAttemptsAndAreUsedOnce) {
    std::string code = IssueCode(store, id, CodePurpose::VerifyEmail, now);
    ASSERT_EQ(code.size(), 6u);
    // The code is random and could be 123456 itself, so the wrong one is picked to differ from it.
    std::string wrong = code == "123456" ? "654321" : "123456";
    // Asking under the other purpose finds nothing and doesn't use the code up: it is still
    // accepted below.
    EXPECT_EQ(CheckCode(store, id, CodePurpose::ResetPassword, code, now), CodeCheck::Missing) << "purposes are apart";
    EXPECT_EQ(CheckCode(store, id, CodePurpose::VerifyEmail, wrong, now), CodeCheck::Wrong);
    EXPECT_TRUE(HasLiveCode(store, id, CodePurpose::VerifyEmail, now));
    EXPECT_EQ(CheckCode(store, id, CodePurpose::VerifyEmail, code, now), CodeCheck::Accepted);
    EXPECT_EQ(CheckCode(store, id, CodePurpose::VerifyEmail, code, now), CodeCheck::Missing);

    code = IssueCode(store, id, CodePurpose::VerifyEmail, now);
    EXPECT_EQ(CheckCode(store, id, CodePurpose::VerifyEmail, code, now + CodeLifetimeSeconds), CodeCheck::Expired);

    code = IssueCode(store, id, CodePurpose::VerifyEmail, now);
    wrong = code == "123456" ? "654321" : "123456";
    // Makes CodeAttemptLimit - 1 wrong tries, each answered Wrong. The next wrong try reaches the
    // limit, reports TooManyAttempts and ends the code.
    for (int i = 1; i < CodeAttemptLimit; ++i)
        EXPECT_EQ(CheckCode(store, id, CodePurpose::VerifyEmail, wrong, now), CodeCheck::Wrong);
    EXPECT_EQ(CheckCode(store, id, CodePurpose::VerifyEmail, wrong, now), CodeCheck::TooManyAttempts);
    EXPECT_EQ(CheckCode(store, id, CodePurpose::VerifyEmail, code, now), CodeCheck::Missing)
        << "the right code no longer works once the attempts ran out";

    // A new code replaces the old one.
    std::string first = IssueCode(store, id, CodePurpose::ResetPassword, now);
    std::string second = IssueCode(store, id, CodePurpose::ResetPassword, now);
    // Two random codes can happen to be equal; then the first would be accepted and used up here,
    // so the check is skipped.
    if (first != second) EXPECT_EQ(CheckCode(store, id, CodePurpose::ResetPassword, first, now), CodeCheck::Wrong);
    EXPECT_EQ(CheckCode(store, id, CodePurpose::ResetPassword, second, now), CodeCheck::Accepted);
}

TEST_F(Store, CountersSlideAndBansEnd) {
    RecordEvent(store, "login-user", "1", now - 100);
    RecordEvent(store, "login-user", "1", now);
    // Only the event at `now` lies after now - 50; going back to now - 200 takes in the one at now
    // - 100 as well.
    EXPECT_EQ(CountEvents(store, "login-user", "1", now - 50), 1);
    EXPECT_EQ(CountEvents(store, "login-user", "1", now - 200), 2);
    // The same key "1" under another kind has a count of its own.
    EXPECT_EQ(CountEvents(store, "login-addr", "1", now - 200), 0);
    ClearEvents(store, "login-user", "1");
    EXPECT_EQ(CountEvents(store, "login-user", "1", 0), 0);

    EXPECT_FALSE(BanUser(store, "nobody", "r", "", 0, now));
    ASSERT_TRUE(BanUser(store, "alice_1", "Spam", "Mod#0001", now + 60, now));
    AccountRecord a;
    ASSERT_TRUE(FindAccountById(store, id, now, a));
    EXPECT_TRUE(a.banned);
    EXPECT_EQ(a.banEnds, now + 60);
    EXPECT_EQ(a.banReason, "Spam");
    EXPECT_EQ(a.bannedBy, "Mod#0001");
    // The ban covers the time before its end, so at exactly now + 60 the account is free again.
    ASSERT_TRUE(FindAccountById(store, id, now + 60, a));
    EXPECT_FALSE(a.banned) << "a ban ends at its end time";
    // The name can be banned again after the first ban, and the new end and reason apply.
    ASSERT_TRUE(BanUser(store, "alice_1", "Cheating", "", 0, now));
    ASSERT_TRUE(FindAccountById(store, id, now + 1'000'000'000, a));
    EXPECT_TRUE(a.banned) << "0 is permanent";
    EXPECT_EQ(a.banEnds, 0);
    EXPECT_TRUE(UnbanUser(store, "alice_1"));
    // True is returned only when there was a ban to lift, so the second call gives false.
    EXPECT_FALSE(UnbanUser(store, "alice_1"));
}

}  // namespace
