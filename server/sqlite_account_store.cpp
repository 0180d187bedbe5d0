// The account rows in one SQLite file under the data folder: schema versions in user_version,
// WAL mode so every worker has its own connection, parameterised statements only.
#include "server/account_store.h"
#include "server/account_store_backend.h"
#include "server/owner_only.h"

#include <sqlite3.h>

namespace {

// A prepared statement that finalises itself; a failed prepare or step marks the backend failed.
struct Statement {
    AccountStoreBackend& owner;
    sqlite3* db;
    // Stays null when the prepare fails. The bind methods then do nothing and step() returns
    // SQLITE_ERROR, so a caller can chain binds and check the final result alone.
    sqlite3_stmt* s = nullptr;
    Statement(AccountStoreBackend& b, sqlite3* database, const char* sql) : owner(b), db(database) {
        if (!db || sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
            owner.fail(db ? "The account database failed: " + std::string(sqlite3_errmsg(db))
                          : "The account database isn't open");
            s = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(s); }
    // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so
    // the string may go away before the statement is stepped.
    Statement& text(int i, const std::string& v) {
        if (s) sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& blob(int i, const std::vector<uint8_t>& v) {
        if (s) sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& num(int i, int64_t v) {
        if (s) sqlite3_bind_int64(s, i, v);
        return *this;
    }
    // With constraintIsAnswer a broken constraint goes back to the caller as an ordinary result
    // and the backend isn't marked failed; insertAccount uses this for names already in use.
    int step(bool constraintIsAnswer = false) {
        if (!s) return SQLITE_ERROR;
        int rc = sqlite3_step(s);
        // The low byte holds the primary code, so extended codes match too:
        // SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
        bool constraint = (rc & 0xff) == SQLITE_CONSTRAINT;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE && !(constraint && constraintIsAnswer))
            owner.fail("The account database failed: " + std::string(sqlite3_errmsg(db)));
        return rc;
    }
    // False means either no row or a failed step; the two differ in that a failure has also been
    // reported to the owner.
    bool row() { return step() == SQLITE_ROW; }
    bool run() {
        int rc = step();
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    // Columns count from 0, unlike parameters, and may be read after row() has returned true. NULL
    // reads as 0.
    int64_t col(int i) { return sqlite3_column_int64(s, i); }
    std::string str(int i) {
        // The pointer belongs to the statement, so the text is copied out. The byte count is asked
        // for after the text, once the value is in its UTF-8 form.
        const unsigned char* t = sqlite3_column_text(s, i);
        return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s, i)) : std::string();
    }
    std::vector<uint8_t> bytes(int i) {
        const uint8_t* b = static_cast<const uint8_t*>(sqlite3_column_blob(s, i));
        // SQLite returns a null pointer for a zero-length blob as well as for NULL; both become an
        // empty vector.
        return b ? std::vector<uint8_t>(b, b + sqlite3_column_bytes(s, i)) : std::vector<uint8_t>();
    }
};

// Runs every statement in the string, stopping at the first that fails, which the multi-statement
// entries of Migrations need: a prepare compiles just the first one. A failure is returned here
// without marking a backend failed.
bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Schema steps; user_version says how many have run. Append, never edit, so old files migrate.
const char* const Migrations[] = {
    "CREATE TABLE accounts ("
    " id INTEGER PRIMARY KEY,"
    " username TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " email TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " nickname TEXT NOT NULL,"
    " handle TEXT NOT NULL UNIQUE,"
    " password_hash TEXT NOT NULL,"
    " verified INTEGER NOT NULL DEFAULT 0,"
    " terms_version INTEGER NOT NULL DEFAULT 0,"
    " privacy_version INTEGER NOT NULL DEFAULT 0,"
    " created_at INTEGER NOT NULL);"
    "CREATE TABLE tokens ("
    " hash BLOB PRIMARY KEY,"
    " account_id INTEGER NOT NULL,"
    " expires_at INTEGER NOT NULL);"
    "CREATE INDEX tokens_by_account ON tokens(account_id);"
    "CREATE TABLE codes ("
    " account_id INTEGER NOT NULL,"
    " purpose INTEGER NOT NULL,"
    " salt BLOB NOT NULL,"
    " hash BLOB NOT NULL,"
    " expires_at INTEGER NOT NULL,"
    " attempts INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (account_id, purpose));"
    "CREATE TABLE events ("
    " scope TEXT NOT NULL,"
    " key TEXT NOT NULL,"
    " at INTEGER NOT NULL);"
    "CREATE INDEX events_by_key ON events(scope, key, at);"
    "CREATE TABLE bans ("
    " account_id INTEGER PRIMARY KEY,"
    " reason TEXT NOT NULL,"
    " banned_by TEXT NOT NULL,"
    " until INTEGER NOT NULL,"
    " created_at INTEGER NOT NULL);",
    // Pruning walks by age alone.
    "CREATE INDEX events_by_age ON events(at);"
    "CREATE INDEX tokens_by_expiry ON tokens(expires_at);",
};

// Callers append their WHERE clause, with ?1 taken by the current time and their own values from
// ?2 on. The join keeps accounts without a ban row. A ban counts while until is 0 (no end) or
// later than now: with until 100 it holds at 99 and is over at 100. ReadAccount reads these
// columns by position, so the two change together.
const char* AccountColumns =
    "SELECT a.id, a.username, a.email, a.nickname, a.handle, a.password_hash, a.verified,"
    " b.account_id IS NOT NULL AND (b.until = 0 OR b.until > ?1), coalesce(b.until, 0),"
    " coalesce(b.reason, ''), coalesce(b.banned_by, '')"
    " FROM accounts a LEFT JOIN bans b ON b.account_id = a.id ";

// Steps an already bound query once. Without a row it returns false and leaves `out` as it was.
bool ReadAccount(Statement& q, AccountRecord& out) {
    if (!q.row()) return false;
    out.id = q.col(0);
    out.username = q.str(1);
    out.email = q.str(2);
    out.nickname = q.str(3);
    out.handle = q.str(4);
    out.passwordHash = q.str(5);
    out.verified = q.col(6) != 0;
    out.banned = q.col(7) != 0;
    // A ban that has run out may still have its row, so its end, reason and author are blanked
    // unless the ban is in force.
    out.banEnds = out.banned ? q.col(8) : 0;
    out.banReason = out.banned ? q.str(9) : std::string();
    out.bannedBy = out.banned ? q.str(10) : std::string();
    return true;
}

class SqliteBackend final : public AccountStoreBackend {
public:
    sqlite3* db = nullptr;
    // Kept so that another() can open a second connection to the same file.
    std::string path;

    ~SqliteBackend() override {
        if (db) sqlite3_close(db);
    }

    // Returns an empty string on success, else the message. It leaves the schema alone; migrate()
    // is a separate step.
    std::string open(const std::string& file) {
        path = file;
        // NOMUTEX leaves out SQLite's lock around the connection, so two threads must not use one
        // backend at the same time; another() gives a further thread its own.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            // SQLite usually hands back a handle even when opening fails, and it must still be
            // closed. Clearing db then keeps the destructor from closing it twice.
            sqlite3_close(db);
            db = nullptr;
            return "Couldn't open the account database " + path;
        }
        // Waits up to ten seconds for another connection's lock before giving up. It is set first
        // because the change to WAL below can itself meet a lock.
        sqlite3_busy_timeout(db, 10000);
        Exec(db, "PRAGMA journal_mode=WAL;");
        // In WAL mode NORMAL syncs at checkpoints and not at each commit: a power cut may lose the
        // latest commits but leaves the file consistent. This setting and foreign_keys belong to
        // the connection, not the file, so each open sets them again.
        Exec(db, "PRAGMA synchronous=NORMAL;");
        Exec(db, "PRAGMA foreign_keys=ON;");
        return "";
    }

    std::string migrate() {
        // Migrate under an immediate transaction so two processes never run the same step.
        if (!Exec(db, "BEGIN IMMEDIATE;")) return "The account database " + path + " is busy";
        // A new file has user_version 0, so it runs every step. The inner block finalises the
        // query before the schema changes start.
        int64_t version = 0;
        {
            Statement q(*this, db, "PRAGMA user_version;");
            if (q.row()) version = q.col(0);
        }
        const int64_t known = sizeof(Migrations) / sizeof(Migrations[0]);
        // A higher version means a schema this build has no steps for, so the file is left
        // untouched.
        if (version > known) {
            Exec(db, "ROLLBACK;");
            return "The account database " + path + " was made by a newer server";
        }
        // Migrations[v] takes the schema from version v to v + 1: a file at version 1 runs just
        // the second entry, and one at version 2 runs none.
        for (int64_t v = version; v < known; ++v) {
            if (!Exec(db, Migrations[v])) {
                // The message is copied before the rollback, which would overwrite the
                // connection's last error.
                std::string err = "Couldn't upgrade the account database: " + std::string(sqlite3_errmsg(db));
                Exec(db, "ROLLBACK;");
                return err;
            }
        }
        Exec(db, ("PRAGMA user_version=" + std::to_string(known) + ";").c_str());
        if (!Exec(db, "COMMIT;")) return "Couldn't write the account database " + path;
        return "";
    }

    // No migration here: OpenSqliteBackend has already brought the file up to date before handing
    // out the first backend.
    std::unique_ptr<AccountStoreBackend> another(std::string& err) override {
        auto b = std::make_unique<SqliteBackend>();
        err = b->open(path);
        if (!err.empty()) return nullptr;
        return b;
    }

    // With orEmail one string may match one account's username and another's email; the ordering
    // puts the username match first and LIMIT 1 keeps it. Both columns are NOCASE, so "Bob" finds
    // "bob".
    bool findAccount(const std::string& nameOrEmail, bool orEmail, int64_t now, AccountRecord& out) override {
        std::string sql = std::string(AccountColumns) +
                          (orEmail ? "WHERE a.username = ?2 OR a.email = ?2 ORDER BY a.username = ?2 DESC LIMIT 1"
                                   : "WHERE a.username = ?2");
        Statement q(*this, db, sql.c_str());
        q.num(1, now).text(2, nameOrEmail);
        return ReadAccount(q, out);
    }

    bool findAccountById(int64_t id, int64_t now, AccountRecord& out) override {
        std::string sql = std::string(AccountColumns) + "WHERE a.id = ?2";
        Statement q(*this, db, sql.c_str());
        q.num(1, now).num(2, id);
        return ReadAccount(q, out);
    }

    // A hint for the caller, not a reservation: another connection can take the name before the
    // insert, where the UNIQUE column decides.
    bool usernameTaken(const std::string& username) override {
        Statement q(*this, db, "SELECT 1 FROM accounts WHERE username = ?1");
        q.text(1, username);
        return q.row();
    }

    bool emailTaken(const std::string& email) override {
        Statement q(*this, db, "SELECT 1 FROM accounts WHERE email = ?1");
        q.text(1, email);
        return q.row();
    }

    int64_t insertAccount(const std::string& username, const std::string& email, const std::string& nickname,
                          const std::string& handle, const std::string& passwordHash, int termsVersion,
                          int privacyVersion, int64_t now) override {
        Statement q(*this, db,
                    "INSERT INTO accounts (username, email, nickname, handle, password_hash, verified,"
                    " terms_version, privacy_version, created_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, ?7, ?8)");
        q.text(1, username).text(2, email).text(3, nickname).text(4, handle).text(5, passwordHash);
        q.num(6, termsVersion).num(7, privacyVersion).num(8, now);
        // Returns 0 when the username, email or handle is already taken, without marking the
        // backend failed. SQLite numbers rows from 1 here, so 0 can't be a new id. The last rowid
        // is kept per connection, so inserts by other workers don't disturb it.
        return q.step(true) == SQLITE_DONE ? sqlite3_last_insert_rowid(db) : 0;
    }

    bool markVerified(int64_t accountId) override {
        Statement q(*this, db, "UPDATE accounts SET verified = 1 WHERE id = ?1");
        q.num(1, accountId);
        // The change count is read after a successful run, since a failed one would leave an
        // earlier statement's count. SQLite counts matched rows even if the value stays the same,
        // so an account already verified gives true and an unknown id false.
        return q.run() && sqlite3_changes(db) == 1;
    }

    bool setPasswordHash(int64_t accountId, const std::string& passwordHash) override {
        Statement q(*this, db, "UPDATE accounts SET password_hash = ?2 WHERE id = ?1");
        q.num(1, accountId).text(2, passwordHash);
        return q.run() && sqlite3_changes(db) == 1;
    }

    bool insertToken(const std::vector<uint8_t>& hash, int64_t accountId, int64_t expiresAt) override {
        Statement q(*this, db, "INSERT INTO tokens (hash, account_id, expires_at) VALUES (?1, ?2, ?3)");
        q.blob(1, hash).num(2, accountId).num(3, expiresAt);
        return q.run();
    }

    // Returns the account's id, or 0 for an unknown or expired token. A token expiring at 100 is
    // found at 99 and no longer at 100.
    int64_t findToken(const std::vector<uint8_t>& hash, int64_t now) override {
        Statement q(*this, db, "SELECT account_id FROM tokens WHERE hash = ?1 AND expires_at > ?2");
        q.blob(1, hash).num(2, now);
        return q.row() ? q.col(0) : 0;
    }

    int64_t removeToken(const std::vector<uint8_t>& hash, int64_t now) override {
        // Only the request that actually removed the row may use the token (two at once race here).
        Statement q(*this, db, "DELETE FROM tokens WHERE hash = ?1 AND expires_at > ?2 RETURNING account_id");
        q.blob(1, hash).num(2, now);
        // A DELETE with RETURNING does all its deleting in the first step, so one row() is enough.
        // Of two requests with the same token, the later finds no row and gets 0.
        return q.row() ? q.col(0) : 0;
    }

    void removeTokens(int64_t accountId) override {
        Statement q(*this, db, "DELETE FROM tokens WHERE account_id = ?1");
        q.num(1, accountId).run();
    }

    // The key is account and purpose, so a new code replaces the previous one for that purpose and
    // its attempts start again from 0.
    bool putCode(int64_t accountId, int purpose, const std::vector<uint8_t>& salt, const std::vector<uint8_t>& hash,
                 int64_t expiresAt) override {
        Statement q(*this, db,
                    "INSERT OR REPLACE INTO codes (account_id, purpose, salt, hash, expires_at, attempts)"
                    " VALUES (?1, ?2, ?3, ?4, ?5, 0)");
        q.num(1, accountId).num(2, purpose).blob(3, salt).blob(4, hash).num(5, expiresAt);
        return q.run();
    }

    // Returns the stored code whether or not it has expired or used up its attempts; liveCode is
    // the query that checks those. The outputs are unchanged when there is no code.
    bool readCode(int64_t accountId, int purpose, std::vector<uint8_t>& salt, std::vector<uint8_t>& hash,
                  int64_t& expiresAt, int64_t& attempts) override {
        Statement q(*this, db,
                    "SELECT salt, hash, expires_at, attempts FROM codes WHERE account_id = ?1 AND purpose = ?2");
        q.num(1, accountId).num(2, purpose);
        if (!q.row()) return false;
        salt = q.bytes(0);
        hash = q.bytes(1);
        expiresAt = q.col(2);
        attempts = q.col(3);
        return true;
    }

    // With an attemptLimit of 5, a code with 4 attempts is still live and one with 5 is not.
    bool liveCode(int64_t accountId, int purpose, int64_t now, int attemptLimit) override {
        Statement q(*this, db,
                    "SELECT 1 FROM codes WHERE account_id = ?1 AND purpose = ?2 AND expires_at > ?3 AND attempts < ?4");
        q.num(1, accountId).num(2, purpose).num(3, now).num(4, attemptLimit);
        return q.row();
    }

    void dropCode(int64_t accountId, int purpose) override {
        Statement d(*this, db, "DELETE FROM codes WHERE account_id = ?1 AND purpose = ?2");
        d.num(1, accountId).num(2, purpose).run();
    }

    // Adds and reads back in one statement, so two guesses at once get different counts. Returns
    // -1 when there is no such code or the statement failed.
    int64_t countCodeAttempt(int64_t accountId, int purpose) override {
        Statement u(*this, db,
                    "UPDATE codes SET attempts = attempts + 1 WHERE account_id = ?1 AND purpose = ?2"
                    " RETURNING attempts");
        u.num(1, accountId).num(2, purpose);
        return u.row() ? u.col(0) : -1;
    }

    // An event exactly at `since` counts. A failed query also gives 0, with the backend marked
    // failed.
    int countEvents(const std::string& scope, const std::string& key, int64_t since) override {
        Statement q(*this, db, "SELECT count(*) FROM events WHERE scope = ?1 AND key = ?2 AND at >= ?3");
        q.text(1, scope).text(2, key).num(3, since);
        return q.row() ? static_cast<int>(q.col(0)) : 0;
    }

    void recordEvent(const std::string& scope, const std::string& key, int64_t now) override {
        Statement q(*this, db, "INSERT INTO events (scope, key, at) VALUES (?1, ?2, ?3)");
        q.text(1, scope).text(2, key).num(3, now).run();
    }

    void clearEvents(const std::string& scope, const std::string& key) override {
        Statement q(*this, db, "DELETE FROM events WHERE scope = ?1 AND key = ?2");
        q.text(1, scope).text(2, key).run();
    }

    int64_t nthNewestEvent(const std::string& scope, const std::string& key, int n) override {
        // SQLite treats a negative OFFSET as 0, so without this check n = 0 would return the
        // newest event.
        if (n < 1) return 0;
        Statement q(*this, db,
                    "SELECT at FROM events WHERE scope = ?1 AND key = ?2 ORDER BY at DESC LIMIT 1 OFFSET ?3");
        // For events at 50, 40 and 30, n = 1 skips none and gives 50, n = 3 skips two and gives
        // 30, and n = 4 finds nothing and gives 0.
        q.text(1, scope).text(2, key).num(3, n - 1);
        return q.row() ? q.col(0) : 0;
    }

    // Events exactly at eventsBefore stay, while codes and tokens expiring exactly at `now` go,
    // matching the lookups that want expires_at > now. Each temporary statement is finalised at
    // the end of its own line. Bans are not pruned.
    void prune(int64_t eventsBefore, int64_t now) override {
        Statement(*this, db, "DELETE FROM events WHERE at < ?1").num(1, eventsBefore).run();
        Statement(*this, db, "DELETE FROM codes WHERE expires_at <= ?1").num(1, now).run();
        Statement(*this, db, "DELETE FROM tokens WHERE expires_at <= ?1").num(1, now).run();
    }

    // An account has one ban row at most: a new ban replaces the old one whole, reason and end
    // included. An `until` of 0 means it has no end.
    bool putBan(int64_t accountId, const std::string& reason, const std::string& bannedBy, int64_t until,
                int64_t now) override {
        Statement q(*this, db,
                    "INSERT OR REPLACE INTO bans (account_id, reason, banned_by, until, created_at)"
                    " VALUES (?1, ?2, ?3, ?4, ?5)");
        q.num(1, accountId).text(2, reason).text(3, bannedBy).num(4, until).num(5, now);
        return q.run();
    }

    bool dropBan(int64_t accountId) override {
        Statement q(*this, db, "DELETE FROM bans WHERE account_id = ?1");
        q.num(1, accountId);
        // True when a row was removed, even one whose ban had already run out; false when the
        // account had none.
        return q.run() && sqlite3_changes(db) == 1;
    }
};

}  // namespace

// Opens the store for the first time: folder, file permissions, connection, then schema. The first
// failure fills `error` and returns null; on success `error` is empty and the caller owns the
// backend.
std::unique_ptr<AccountStoreBackend> OpenSqliteBackend(const std::string& dataFolder, std::string& error) {
    error = CreateOwnerOnlyFolder(dataFolder);
    if (!error.empty()) return nullptr;
    std::string path = dataFolder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += "accounts.sqlite3";
    // E-mail addresses and password and token hashes: the database is its owner's only. SQLite
    // gives a new journal, WAL or shared-memory file the database file's mode, so a database
    // created owner-only keeps them so; files of an older, more open database are tightened.
    error = MakeOwnerOnlyFile(path, "The account database", true);
    // WAL mode's "-wal" and "-shm" files and the rollback journal hold or index the same data as
    // the database. Once one fails, the rest are skipped so its message is kept.
    for (const char* companion : {"-wal", "-shm", "-journal"})
        if (error.empty()) error = MakeOwnerOnlyFile(path + companion, "The account database's file", false);
    if (!error.empty()) return nullptr;
    auto b = std::make_unique<SqliteBackend>();
    error = b->open(path);
    // Migration needs the open connection, so it waits for open() to succeed. If either fails, the
    // backend's destructor closes whatever was opened.
    if (error.empty()) error = b->migrate();
    if (!error.empty()) return nullptr;
    return b;
}
