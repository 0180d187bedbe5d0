// The rows an account database keeps, as one interface the SQLite file and the PostgreSQL
// server both implement; account_store.cpp builds tokens, codes and handles on top of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AccountRecord;

// One connection (SQLite) or one handle on a shared connection pool (PostgreSQL). Used by one
// thread at a time. Every call that meets a database error (not a missing row) sets `failed`
// and `error`, so a caller can tell "no such row" from "the database is away".
class AccountStoreBackend {
public:
    virtual ~AccountStoreBackend() = default;

    bool failed = false;
    std::string error;  // The first failure since the last clear, one line

    void fail(const std::string& why) {
        if (!failed) error = why;
        failed = true;
    }

    // Another handle on the same database for another thread (the schema is already there).
    virtual std::unique_ptr<AccountStoreBackend> another(std::string& error) = 0;

    virtual bool findAccount(const std::string& nameOrEmail, bool orEmail, int64_t now, AccountRecord& out) = 0;
    virtual bool findAccountById(int64_t id, int64_t now, AccountRecord& out) = 0;
    virtual bool usernameTaken(const std::string& username) = 0;
    virtual bool emailTaken(const std::string& email) = 0;
    // The new row's id, or 0 when the name, address or handle is already used (or on failure).
    virtual int64_t insertAccount(const std::string& username, const std::string& email, const std::string& nickname,
                                  const std::string& handle, const std::string& passwordHash, int termsVersion,
                                  int privacyVersion, int64_t now) = 0;
    virtual bool markVerified(int64_t accountId) = 0;
    virtual bool setPasswordHash(int64_t accountId, const std::string& passwordHash) = 0;

    virtual bool insertToken(const std::vector<uint8_t>& hash, int64_t accountId, int64_t expiresAt) = 0;
    // The account of the live token with this hash, or 0.
    virtual int64_t findToken(const std::vector<uint8_t>& hash, int64_t now) = 0;
    // Removes the live token and returns its account; 0 when no request removed it here.
    virtual int64_t removeToken(const std::vector<uint8_t>& hash, int64_t now) = 0;
    virtual void removeTokens(int64_t accountId) = 0;

    virtual bool putCode(int64_t accountId, int purpose, const std::vector<uint8_t>& salt,
                         const std::vector<uint8_t>& hash, int64_t expiresAt) = 0;
    virtual bool readCode(int64_t accountId, int purpose, std::vector<uint8_t>& salt, std::vector<uint8_t>& hash,
                          int64_t& expiresAt, int64_t& attempts) = 0;
    virtual bool liveCode(int64_t accountId, int purpose, int64_t now, int attemptLimit) = 0;
    virtual void dropCode(int64_t accountId, int purpose) = 0;
    // Counts one attempt; the attempts now used, or -1 when the code is gone.
    virtual int64_t countCodeAttempt(int64_t accountId, int purpose) = 0;

    virtual int countEvents(const std::string& scope, const std::string& key, int64_t since) = 0;
    virtual void recordEvent(const std::string& scope, const std::string& key, int64_t now) = 0;
    virtual void clearEvents(const std::string& scope, const std::string& key) = 0;
    // When the n-th newest event (1 = the newest) of the counter happened; 0 when there are fewer.
    virtual int64_t nthNewestEvent(const std::string& scope, const std::string& key, int n) = 0;
    virtual void prune(int64_t eventsBefore, int64_t now) = 0;

    virtual bool putBan(int64_t accountId, const std::string& reason, const std::string& bannedBy, int64_t until,
                        int64_t now) = 0;
    virtual bool dropBan(int64_t accountId) = 0;
};

// The SQLite file dataFolder/accounts.sqlite3, created or migrated. Empty error on success.
std::unique_ptr<AccountStoreBackend> OpenSqliteBackend(const std::string& dataFolder, std::string& error);
// A PostgreSQL database named by a postgresql:// URI, its schema created or migrated, with a
// pool of at most `connections` connections shared by every handle made from it.
std::unique_ptr<AccountStoreBackend> OpenPostgresBackend(const std::string& uri, int connections, std::string& error);
