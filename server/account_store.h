// The server's account database: accounts, log-in tokens (hashes only), mailed codes, failed
// log-in counters and bans, in a SQLite file under the data folder or in a PostgreSQL database
// that several servers share. Parameterised statements only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class AccountStoreBackend;

// One thread's handle on the database: its own SQLite connection (the file is in WAL mode so
// they work side by side), or a handle on the shared PostgreSQL connection pool.
struct AccountStore {
    std::unique_ptr<AccountStoreBackend> backend;
    AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;
    ~AccountStore();
};

// One account row.
struct AccountRecord {
    int64_t id = 0;
    std::string username, email, nickname, handle, passwordHash;
    bool verified = false;
    bool banned = false;  // a ban row exists and has not ended
    int64_t banEnds = 0;  // seconds since 1970; 0 = permanent
    std::string banReason, bannedBy;
};

// What a code check found.
enum class CodeCheck { Accepted = 0, Wrong = 1, Missing = 2, Expired = 3, TooManyAttempts = 4 };

// Purposes of a mailed code; each account holds at most one code per purpose.
enum class CodePurpose { VerifyEmail = 0, ResetPassword = 1 };

inline constexpr int64_t CodeLifetimeSeconds = 15 * 60;
inline constexpr int CodeAttemptLimit = 5;
inline constexpr int64_t TokenLifetimeSeconds = 90LL * 24 * 3600;

inline constexpr int DefaultDatabaseConnections = 8;

// Whether the text names a PostgreSQL database (postgresql:// or postgres://).
bool IsPostgresUri(const std::string& text);
// The URI without its password, for log lines and messages.
std::string DatabaseForDisplay(const std::string& uri);

// Opens (and creates or migrates) the PostgreSQL database named by `databaseUri` with a pool of
// at most `connections`, or dataFolder/accounts.sqlite3 when the URI is empty. Returns an error
// sentence or empty.
std::string OpenAccountStore(AccountStore& store, const std::string& dataFolder, const std::string& databaseUri = "",
                             int connections = DefaultDatabaseConnections);
// Closes the handle (and, with the last handle, the pool).
void CloseAccountStore(AccountStore& store);
// Opens another handle on the database `from` uses, for another thread.
std::string OpenAnotherStore(const AccountStore& from, AccountStore& to);

// Whether a call met a database error (unreachable, broken, full) since the last clear, and
// that error's sentence. Calls report "not found" alike for a missing row and for an error.
bool StoreFailed(const AccountStore& store);
std::string StoreError(const AccountStore& store);
void ClearStoreFailure(AccountStore& store);

// Looks an account up by user name, or by e-mail address when `orEmail` is set; both compare
// without letter case. Ban fields reflect bans that have not ended at `now`.
bool FindAccount(AccountStore& store, const std::string& nameOrEmail, bool orEmail, int64_t now, AccountRecord& out);
bool FindAccountById(AccountStore& store, int64_t id, int64_t now, AccountRecord& out);

// Whether the name or the address is already used by an account.
bool UsernameTaken(AccountStore& store, const std::string& username);
bool EmailTaken(AccountStore& store, const std::string& email);

// Creates an unverified account with a fresh handle ("Nick#0042"). Returns its id, or 0 when
// the user name or e-mail is taken (or the write failed).
int64_t CreateAccount(AccountStore& store, const std::string& username, const std::string& email,
                      const std::string& nickname, const std::string& passwordHash, int termsVersion,
                      int privacyVersion, int64_t now);

bool MarkVerified(AccountStore& store, int64_t accountId);
bool SetPasswordHash(AccountStore& store, int64_t accountId, const std::string& passwordHash);

// Makes a random log-in token for the account, stores only its hash, returns the token text
// (64 hex characters), or empty on failure. accountId 0 makes a guest token.
std::string IssueToken(AccountStore& store, int64_t accountId, int64_t now);
// The account whose live token this is (0 when none); the token is removed when `consume` is set.
int64_t TakeToken(AccountStore& store, const std::string& token, int64_t now, bool consume);
// Ends every token of the account.
void RevokeTokens(AccountStore& store, int64_t accountId);

// Makes a fresh six-digit code for the purpose (replacing an earlier one), stores its hash,
// returns the digits, or empty on failure.
std::string IssueCode(AccountStore& store, int64_t accountId, CodePurpose purpose, int64_t now);
// Whether the account holds a code of that purpose that has not expired nor run out of attempts.
bool HasLiveCode(AccountStore& store, int64_t accountId, CodePurpose purpose, int64_t now);
// Removes the account's code of that purpose (a code whose mail never went out).
void DropCode(AccountStore& store, int64_t accountId, CodePurpose purpose);
// Checks a code; an accepted code is used up, a wrong one counts an attempt, and the code is
// dropped once the attempts run out.
CodeCheck CheckCode(AccountStore& store, int64_t accountId, CodePurpose purpose, const std::string& code, int64_t now);

// Counters of events in a sliding window: failed log-ins per account and per address, mails
// sent per account. `scope` names the counter, `key` what it counts for.
int CountEvents(AccountStore& store, const std::string& scope, const std::string& key, int64_t since);
void RecordEvent(AccountStore& store, const std::string& scope, const std::string& key, int64_t now);
void ClearEvents(AccountStore& store, const std::string& scope, const std::string& key);
// When the n-th newest event of the counter happened (1 = the newest); 0 when there are fewer.
int64_t NthNewestEvent(AccountStore& store, const std::string& scope, const std::string& key, int n);
// Drops counter rows and expired codes and tokens older than `before`.
void PruneStore(AccountStore& store, int64_t before, int64_t now);

// Bans the user (replacing an earlier ban); until 0 = permanent. False when there is no such user.
bool BanUser(AccountStore& store, const std::string& username, const std::string& reason, const std::string& bannedBy,
             int64_t until, int64_t now);
// Lifts the ban; false when there is no such user or no ban.
bool UnbanUser(AccountStore& store, const std::string& username);
