// The account store, one table of cases run on both databases (the SQLite file and a real
// PostgreSQL server): schema, tokens kept as hashes, codes with expiry and attempt limits,
// counters, bans, handles of other threads or servers, and a database that goes away.
#include "server/account_store.h"

#include <gtest/gtest.h>

#include "tests/support/postgres_server.h"
#include "tests/support/temp_folder.h"

#include <sqlite3.h>

namespace {

enum class Backend { Sqlite, Postgres };

class Store : public ::testing::TestWithParam<Backend> {
protected:
    TempFolder dir;
    AccountStore store;
    std::string uri, database;
    int64_t id = 0;
    const int64_t now = 1'800'000'000;

    void SetUp() override {
        if (GetParam() == Backend::Postgres) {
            PostgresTestServer& pg = SharedPostgres();
            if (!pg.running) GTEST_SKIP() << pg.error;
            uri = pg.newDatabase();
            ASSERT_FALSE(uri.empty()) << pg.error;
            database = "vantor_test_" + std::to_string(pg.databases);
        }
        ASSERT_EQ(open(store), "");
        id = CreateAccount(store, "Alice_1", "alice@example.org", "Alice", "hash", 1, 1, now);
        ASSERT_GT(id, 0);
    }
    std::string open(AccountStore& s) { return OpenAccountStore(s, dir.path("data"), uri, 4); }

    // The raw stored token hashes, as text, straight from the database.
    std::string rawTokens() {
        if (GetParam() == Backend::Postgres) return SharedPostgres().sql(database, "SELECT hash FROM tokens");
        sqlite3* db = nullptr;
        sqlite3_open(dir.path("data/accounts.sqlite3").c_str(), &db);
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db, "SELECT hash FROM tokens", -1, &q, nullptr);
        std::string all;
        while (sqlite3_step(q) == SQLITE_ROW)
            all.append(static_cast<const char*>(sqlite3_column_blob(q, 0)), sqlite3_column_bytes(q, 0));
        sqlite3_finalize(q);
        sqlite3_close(db);
        return all;
    }
    void markSchemaNewer() {
        if (GetParam() == Backend::Postgres) {
            SharedPostgres().sql(database, "UPDATE vantor_schema SET version = 99");
            return;
        }
        sqlite3* db = nullptr;
        sqlite3_open(dir.path("data/accounts.sqlite3").c_str(), &db);
        sqlite3_exec(db, "PRAGMA user_version=99;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
};

TEST_P(Store, NamesAndAddressesAreUniqueWithoutLetterCase) {
    EXPECT_EQ(CreateAccount(store, "alice_1", "other@example.org", "A2", "h", 1, 1, now), 0);
    EXPECT_EQ(CreateAccount(store, "bob", "ALICE@example.org", "B", "h", 1, 1, now), 0);
    EXPECT_FALSE(StoreFailed(store)) << "a taken name is an answer, not a database failure";
    AccountRecord a;
    ASSERT_TRUE(FindAccount(store, "ALICE_1", false, now, a));
    EXPECT_EQ(a.username, "Alice_1");
    EXPECT_FALSE(a.verified);
    EXPECT_EQ(a.handle.substr(0, 6), "Alice#");
    EXPECT_FALSE(FindAccount(store, "alice@example.org", false, now, a)) << "an address only matches when asked for";
    EXPECT_TRUE(FindAccount(store, "alice@example.org", true, now, a));
    // A quote in a name is data, never SQL.
    EXPECT_FALSE(FindAccount(store, "x' OR '1'='1", true, now, a));
    EXPECT_GT(CreateAccount(store, "o'brien", "o'brien@example.org", "O'Brien", "h", 1, 1, now), 0);
    ASSERT_TRUE(FindAccount(store, "O'BRIEN", false, now, a));
    EXPECT_EQ(a.nickname, "O'Brien");
    ASSERT_TRUE(MarkVerified(store, a.id));
    ASSERT_TRUE(SetPasswordHash(store, a.id, "new"));
    ASSERT_TRUE(FindAccountById(store, a.id, now, a));
    EXPECT_TRUE(a.verified);
    EXPECT_EQ(a.passwordHash, "new");
    EXPECT_FALSE(StoreFailed(store));
}

TEST_P(Store, ReopeningKeepsDataAndANewerSchemaIsRefused) {
    {
        AccountStore again;
        ASSERT_EQ(open(again), "") << "opening a current schema again migrates nothing";
        AccountRecord a;
        EXPECT_TRUE(FindAccountById(again, id, now, a));
    }
    markSchemaNewer();
    AccountStore newer;
    EXPECT_NE(open(newer).find("newer"), std::string::npos);
}

TEST_P(Store, TokensAreStoredOnlyAsHashesAndUsedOnceAcrossHandles) {
    std::string token = IssueToken(store, id, now);
    ASSERT_EQ(token.size(), 64u);
    std::string raw = rawTokens();
    EXPECT_FALSE(raw.empty());
    EXPECT_EQ(raw.find(token), std::string::npos);

    // Another handle (another worker, or with PostgreSQL another server) sees the same tokens,
    // and a token taken by one is gone for the other.
    AccountStore other;
    ASSERT_EQ(OpenAnotherStore(store, other), "");
    EXPECT_EQ(TakeToken(other, token, now, false), id);
    EXPECT_EQ(TakeToken(store, token, now, true), id);
    EXPECT_EQ(TakeToken(other, token, now, true), 0);
    EXPECT_EQ(TakeToken(store, token, now, false), 0);

    std::string late = IssueToken(store, id, now);
    EXPECT_EQ(TakeToken(store, late, now + TokenLifetimeSeconds, false), 0) << "expired";
    EXPECT_EQ(TakeToken(store, late, now + TokenLifetimeSeconds, true), 0) << "an expired token is never used";
    std::string a = IssueToken(store, id, now), b = IssueToken(store, id, now);
    RevokeTokens(other, id);
    EXPECT_EQ(TakeToken(store, a, now, false), 0);
    EXPECT_EQ(TakeToken(store, b, now, false), 0);
    EXPECT_EQ(TakeToken(store, "", now, false), 0);
    EXPECT_FALSE(StoreFailed(store));
}

TEST_P(Store, CodesExpireRunOutOfAttemptsAndAreUsedOnce) {
    std::string code = IssueCode(store, id, CodePurpose::VerifyEmail, now);
    ASSERT_EQ(code.size(), 6u);
    std::string wrong = code == "123456" ? "654321" : "123456";
    EXPECT_EQ(CheckCode(store, id, CodePurpose::ResetPassword, code, now), CodeCheck::Missing) << "purposes are apart";
    EXPECT_EQ(CheckCode(store, id, CodePurpose::VerifyEmail, wrong, now), CodeCheck::Wrong);
    EXPECT_TRUE(HasLiveCode(store, id, CodePurpose::VerifyEmail, now));
    EXPECT_EQ(CheckCode(store, id, CodePurpose::VerifyEmail, code, now), CodeCheck::Accepted);
    EXPECT_EQ(CheckCode(store, id, CodePurpose::VerifyEmail, code, now), CodeCheck::Missing);

    code = IssueCode(store, id, CodePurpose::VerifyEmail, now);
    EXPECT_FALSE(HasLiveCode(store, id, CodePurpose::VerifyEmail, now + CodeLifetimeSeconds));
    EXPECT_EQ(CheckCode(store, id, CodePurpose::VerifyEmail, code, now + CodeLifetimeSeconds), CodeCheck::Expired);

    code = IssueCode(store, id, CodePurpose::VerifyEmail, now);
    wrong = code == "123456" ? "654321" : "123456";
    for (int i = 1; i < CodeAttemptLimit; ++i)
        EXPECT_EQ(CheckCode(store, id, CodePurpose::VerifyEmail, wrong, now), CodeCheck::Wrong);
    EXPECT_EQ(CheckCode(store, id, CodePurpose::VerifyEmail, wrong, now), CodeCheck::TooManyAttempts);
    EXPECT_EQ(CheckCode(store, id, CodePurpose::VerifyEmail, code, now), CodeCheck::Missing)
        << "the right code no longer works once the attempts ran out";

    // The last attempt may still be the right one.
    code = IssueCode(store, id, CodePurpose::VerifyEmail, now);
    wrong = code == "123456" ? "654321" : "123456";
    for (int i = 1; i < CodeAttemptLimit; ++i) CheckCode(store, id, CodePurpose::VerifyEmail, wrong, now);
    EXPECT_EQ(CheckCode(store, id, CodePurpose::VerifyEmail, code, now), CodeCheck::Accepted);

    // A new code replaces the old one; a dropped code (its mail never went out) is gone.
    std::string first = IssueCode(store, id, CodePurpose::ResetPassword, now);
    std::string second = IssueCode(store, id, CodePurpose::ResetPassword, now);
    if (first != second) {
        EXPECT_EQ(CheckCode(store, id, CodePurpose::ResetPassword, first, now), CodeCheck::Wrong);
    }
    EXPECT_EQ(CheckCode(store, id, CodePurpose::ResetPassword, second, now), CodeCheck::Accepted);
    std::string dropped = IssueCode(store, id, CodePurpose::ResetPassword, now);
    DropCode(store, id, CodePurpose::ResetPassword);
    EXPECT_FALSE(HasLiveCode(store, id, CodePurpose::ResetPassword, now));
    EXPECT_EQ(CheckCode(store, id, CodePurpose::ResetPassword, dropped, now), CodeCheck::Missing);
    EXPECT_FALSE(StoreFailed(store));
}

TEST_P(Store, CountersSlideArePrunedAndBansEnd) {
    RecordEvent(store, "login-user", "1", now - 100);
    RecordEvent(store, "login-user", "1", now);
    RecordEvent(store, "login-user", "1", now - 50);
    EXPECT_EQ(CountEvents(store, "login-user", "1", now - 50), 2);
    EXPECT_EQ(CountEvents(store, "login-user", "1", now - 200), 3);
    EXPECT_EQ(CountEvents(store, "login-addr", "1", now - 200), 0);
    EXPECT_EQ(NthNewestEvent(store, "login-user", "1", 1), now);
    EXPECT_EQ(NthNewestEvent(store, "login-user", "1", 3), now - 100);
    EXPECT_EQ(NthNewestEvent(store, "login-user", "1", 4), 0);
    ClearEvents(store, "login-user", "1");
    EXPECT_EQ(CountEvents(store, "login-user", "1", 0), 0);

    // Pruning drops old counter rows and dead codes and tokens, and keeps the live ones.
    RecordEvent(store, "mail", "7", now - 7200);
    RecordEvent(store, "mail", "7", now);
    std::string live = IssueToken(store, id, now), dead = IssueToken(store, id, now - TokenLifetimeSeconds);
    IssueCode(store, id, CodePurpose::VerifyEmail, now - CodeLifetimeSeconds);
    std::string liveCode = IssueCode(store, id, CodePurpose::ResetPassword, now);
    PruneStore(store, now - 3600, now);
    EXPECT_EQ(CountEvents(store, "mail", "7", 0), 1);
    EXPECT_EQ(TakeToken(store, live, now, false), id);
    EXPECT_EQ(TakeToken(store, dead, 0, false), 0) << "an expired token row is gone, whatever the clock";
    EXPECT_EQ(CheckCode(store, id, CodePurpose::VerifyEmail, "000000", 0), CodeCheck::Missing);
    EXPECT_TRUE(HasLiveCode(store, id, CodePurpose::ResetPassword, now));

    EXPECT_FALSE(BanUser(store, "nobody", "r", "", 0, now));
    ASSERT_TRUE(BanUser(store, "alice_1", "Spam", "Mod#0001", now + 60, now));
    AccountRecord a;
    ASSERT_TRUE(FindAccountById(store, id, now, a));
    EXPECT_TRUE(a.banned);
    EXPECT_EQ(a.banEnds, now + 60);
    EXPECT_EQ(a.banReason, "Spam");
    EXPECT_EQ(a.bannedBy, "Mod#0001");
    ASSERT_TRUE(FindAccountById(store, id, now + 60, a));
    EXPECT_FALSE(a.banned) << "a ban ends at its end time";
    ASSERT_TRUE(BanUser(store, "alice_1", "Cheating", "", 0, now));
    ASSERT_TRUE(FindAccountById(store, id, now + 1'000'000'000, a));
    EXPECT_TRUE(a.banned) << "0 is permanent";
    EXPECT_EQ(a.banEnds, 0);
    EXPECT_TRUE(UnbanUser(store, "alice_1"));
    EXPECT_FALSE(UnbanUser(store, "alice_1"));
    EXPECT_FALSE(StoreFailed(store));
}

INSTANTIATE_TEST_SUITE_P(Backends, Store, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "Sqlite" : "Postgres"; });

TEST(PostgresStore, AnUnreachableServerIsAFailureAndTheStoreReconnects) {
    PostgresTestServer& pg = SharedPostgres();
    if (!pg.running) GTEST_SKIP() << pg.error;
    std::string uri = pg.newDatabase();
    ASSERT_FALSE(uri.empty()) << pg.error;
    AccountStore store;
    ASSERT_EQ(OpenAccountStore(store, "", uri, 2), "");
    int64_t id = CreateAccount(store, "carol", "carol@example.org", "Carol", "h", 1, 1, 100);
    ASSERT_GT(id, 0);

    pg.stop();
    AccountRecord a;
    EXPECT_FALSE(FindAccountById(store, id, 100, a));
    EXPECT_TRUE(StoreFailed(store)) << "a database that went away is not a missing account";
    EXPECT_FALSE(StoreError(store).empty());
    AccountStore late;
    std::string err = OpenAccountStore(late, "", uri, 1);
    EXPECT_NE(err.find("Couldn't reach the account database"), std::string::npos) << err;

    ASSERT_TRUE(pg.restart());
    ClearStoreFailure(store);
    EXPECT_TRUE(FindAccountById(store, id, 100, a)) << "the pool connects again";
    EXPECT_FALSE(StoreFailed(store)) << StoreError(store);
}

TEST(DatabaseUri, ThePasswordNeverShows) {
    struct Case {
        const char* uri;
        const char* shown;
    };
    const Case cases[] = {
        {"postgresql://vantor:s3cret@db.example.org:5432/accounts", "postgresql://vantor@db.example.org:5432/accounts"},
        {"postgres://db.example.org/accounts?password=s3cret&sslmode=require", "postgres://db.example.org/accounts"},
        {"postgresql://vantor@/accounts?host=/run/postgresql", "postgresql://vantor@/accounts"},
        {"postgresql://a:b:c@host/x", "postgresql://a@host/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(DatabaseForDisplay(c.uri), c.shown) << c.uri;
    EXPECT_TRUE(IsPostgresUri("postgresql://x"));
    EXPECT_TRUE(IsPostgresUri("postgres://x"));
    EXPECT_FALSE(IsPostgresUri("sqlite:///x"));
    EXPECT_FALSE(IsPostgresUri("/var/lib/data"));
}

}  // namespace
