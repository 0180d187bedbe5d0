// SQLite account store: schema versions, parameterised statements, secrets kept only as hashes.
#include "server/account_store.h"

#include "server/key_files.h"

#include <sodium.h>
#include <sqlite3.h>

#include <filesystem>
#include <vector>

namespace {

// A prepared statement that finalises itself.
struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement(sqlite3* db, const char* sql) {
        if (db && sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) s = nullptr;
    }
    ~Statement() { sqlite3_finalize(s); }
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
    bool row() { return s && sqlite3_step(s) == SQLITE_ROW; }
    bool run() {
        if (!s) return false;
        int rc = sqlite3_step(s);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    int64_t col(int i) { return sqlite3_column_int64(s, i); }
    std::string str(int i) {
        const unsigned char* t = sqlite3_column_text(s, i);
        return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s, i)) : std::string();
    }
    std::vector<uint8_t> bytes(int i) {
        const uint8_t* b = static_cast<const uint8_t*>(sqlite3_column_blob(s, i));
        return b ? std::vector<uint8_t>(b, b + sqlite3_column_bytes(s, i)) : std::vector<uint8_t>();
    }
};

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
};

std::vector<uint8_t> TokenHash(const std::string& token) {
    std::vector<uint8_t> h(crypto_generichash_BYTES);
    crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr,
                       0);
    return h;
}

std::vector<uint8_t> CodeHash(const std::string& code, const std::vector<uint8_t>& salt) {
    std::vector<uint8_t> h(crypto_generichash_BYTES);
    crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(code.data()), code.size(),
                       salt.data(), salt.size());
    return h;
}

const char* AccountColumns =
    "SELECT a.id, a.username, a.email, a.nickname, a.handle, a.password_hash, a.verified,"
    " b.account_id IS NOT NULL AND (b.until = 0 OR b.until > ?1), coalesce(b.until, 0),"
    " coalesce(b.reason, ''), coalesce(b.banned_by, '')"
    " FROM accounts a LEFT JOIN bans b ON b.account_id = a.id ";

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
    out.banEnds = out.banned ? q.col(8) : 0;
    out.banReason = out.banned ? q.str(9) : std::string();
    out.bannedBy = out.banned ? q.str(10) : std::string();
    return true;
}

}  // namespace

AccountStore::~AccountStore() {
    if (db) sqlite3_close(db);
}

std::string OpenAccountStore(AccountStore& store, const std::string& dataFolder) {
    if (sodium_init() < 0) return "The crypto library couldn't start";
    std::error_code ec;
    std::filesystem::create_directories(dataFolder, ec);
    std::string path = dataFolder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += "accounts.sqlite3";
    if (store.db) sqlite3_close(store.db);
    store.db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &store.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string err = "Couldn't open the account database " + path;
        sqlite3_close(store.db);
        store.db = nullptr;
        return err;
    }
    sqlite3_busy_timeout(store.db, 10000);
    Exec(store.db, "PRAGMA journal_mode=WAL;");
    Exec(store.db, "PRAGMA synchronous=NORMAL;");
    Exec(store.db, "PRAGMA foreign_keys=ON;");
    // Migrate under an immediate transaction so two processes never run the same step.
    if (!Exec(store.db, "BEGIN IMMEDIATE;")) return "The account database " + path + " is busy";
    int64_t version = 0;
    {
        Statement q(store.db, "PRAGMA user_version;");
        if (q.row()) version = q.col(0);
    }
    const int64_t known = sizeof(Migrations) / sizeof(Migrations[0]);
    if (version > known) {
        Exec(store.db, "ROLLBACK;");
        return "The account database " + path + " was made by a newer server";
    }
    for (int64_t v = version; v < known; ++v) {
        if (!Exec(store.db, Migrations[v])) {
            std::string err = "Couldn't upgrade the account database: " + std::string(sqlite3_errmsg(store.db));
            Exec(store.db, "ROLLBACK;");
            return err;
        }
    }
    Exec(store.db, ("PRAGMA user_version=" + std::to_string(known) + ";").c_str());
    if (!Exec(store.db, "COMMIT;")) return "Couldn't write the account database " + path;
    return "";
}

bool FindAccount(AccountStore& store, const std::string& nameOrEmail, bool orEmail, int64_t now, AccountRecord& out) {
    std::string sql = std::string(AccountColumns) +
                      (orEmail ? "WHERE a.username = ?2 OR a.email = ?2 ORDER BY a.username = ?2 DESC LIMIT 1"
                               : "WHERE a.username = ?2");
    Statement q(store.db, sql.c_str());
    q.num(1, now).text(2, nameOrEmail);
    return ReadAccount(q, out);
}

bool FindAccountById(AccountStore& store, int64_t id, int64_t now, AccountRecord& out) {
    std::string sql = std::string(AccountColumns) + "WHERE a.id = ?2";
    Statement q(store.db, sql.c_str());
    q.num(1, now).num(2, id);
    return ReadAccount(q, out);
}

bool UsernameTaken(AccountStore& store, const std::string& username) {
    Statement q(store.db, "SELECT 1 FROM accounts WHERE username = ?1");
    q.text(1, username);
    return q.row();
}

bool EmailTaken(AccountStore& store, const std::string& email) {
    Statement q(store.db, "SELECT 1 FROM accounts WHERE email = ?1");
    q.text(1, email);
    return q.row();
}

int64_t CreateAccount(AccountStore& store, const std::string& username, const std::string& email,
                      const std::string& nickname, const std::string& passwordHash, int termsVersion,
                      int privacyVersion, int64_t now) {
    // The handle's number tells apart players with the same nickname; try random free numbers.
    for (int attempt = 0; attempt < 64; ++attempt) {
        uint32_t n = 1 + randombytes_uniform(9999);
        char digits[8];
        snprintf(digits, sizeof digits, "%04u", n);
        std::string handle = nickname + "#" + digits;
        Statement q(store.db,
                    "INSERT INTO accounts (username, email, nickname, handle, password_hash, verified,"
                    " terms_version, privacy_version, created_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, ?7, ?8)");
        q.text(1, username).text(2, email).text(3, nickname).text(4, handle).text(5, passwordHash);
        q.num(6, termsVersion).num(7, privacyVersion).num(8, now);
        if (q.run()) return sqlite3_last_insert_rowid(store.db);
        if (UsernameTaken(store, username) || EmailTaken(store, email)) return 0;
    }
    return 0;
}

bool MarkVerified(AccountStore& store, int64_t accountId) {
    Statement q(store.db, "UPDATE accounts SET verified = 1 WHERE id = ?1");
    q.num(1, accountId);
    return q.run() && sqlite3_changes(store.db) == 1;
}

bool SetPasswordHash(AccountStore& store, int64_t accountId, const std::string& passwordHash) {
    Statement q(store.db, "UPDATE accounts SET password_hash = ?2 WHERE id = ?1");
    q.num(1, accountId).text(2, passwordHash);
    return q.run() && sqlite3_changes(store.db) == 1;
}

std::string IssueToken(AccountStore& store, int64_t accountId, int64_t now) {
    uint8_t raw[32];
    randombytes_buf(raw, sizeof raw);
    std::string token = HexOf(raw, sizeof raw);
    sodium_memzero(raw, sizeof raw);
    Statement q(store.db, "INSERT INTO tokens (hash, account_id, expires_at) VALUES (?1, ?2, ?3)");
    q.blob(1, TokenHash(token)).num(2, accountId).num(3, now + TokenLifetimeSeconds);
    if (!q.run()) return "";
    return token;
}

int64_t TakeToken(AccountStore& store, const std::string& token, int64_t now, bool consume) {
    if (token.empty()) return 0;
    std::vector<uint8_t> hash = TokenHash(token);
    int64_t id = 0;
    {
        Statement q(store.db, "SELECT account_id FROM tokens WHERE hash = ?1 AND expires_at > ?2");
        q.blob(1, hash).num(2, now);
        if (!q.row()) return 0;
        id = q.col(0);
    }
    if (consume) {
        Statement d(store.db, "DELETE FROM tokens WHERE hash = ?1");
        d.blob(1, hash);
        // Only the request that actually removed the row may use the token (two at once race here).
        if (!d.run() || sqlite3_changes(store.db) != 1) return 0;
    }
    return id;
}

void RevokeTokens(AccountStore& store, int64_t accountId) {
    Statement q(store.db, "DELETE FROM tokens WHERE account_id = ?1");
    q.num(1, accountId).run();
}

std::string IssueCode(AccountStore& store, int64_t accountId, CodePurpose purpose, int64_t now) {
    char digits[8];
    snprintf(digits, sizeof digits, "%06u", randombytes_uniform(1000000));
    std::string code = digits;
    std::vector<uint8_t> salt(16);
    randombytes_buf(salt.data(), salt.size());
    Statement q(store.db,
                "INSERT OR REPLACE INTO codes (account_id, purpose, salt, hash, expires_at, attempts)"
                " VALUES (?1, ?2, ?3, ?4, ?5, 0)");
    q.num(1, accountId).num(2, static_cast<int>(purpose)).blob(3, salt).blob(4, CodeHash(code, salt));
    q.num(5, now + CodeLifetimeSeconds);
    if (!q.run()) return "";
    return code;
}

bool HasLiveCode(AccountStore& store, int64_t accountId, CodePurpose purpose, int64_t now) {
    Statement q(store.db,
                "SELECT 1 FROM codes WHERE account_id = ?1 AND purpose = ?2 AND expires_at > ?3 AND attempts < ?4");
    q.num(1, accountId).num(2, static_cast<int>(purpose)).num(3, now).num(4, CodeAttemptLimit);
    return q.row();
}

CodeCheck CheckCode(AccountStore& store, int64_t accountId, CodePurpose purpose, const std::string& code, int64_t now) {
    std::vector<uint8_t> salt, hash;
    int64_t expires = 0, attempts = 0;
    {
        Statement q(store.db,
                    "SELECT salt, hash, expires_at, attempts FROM codes WHERE account_id = ?1 AND purpose = ?2");
        q.num(1, accountId).num(2, static_cast<int>(purpose));
        if (!q.row()) return CodeCheck::Missing;
        salt = q.bytes(0);
        hash = q.bytes(1);
        expires = q.col(2);
        attempts = q.col(3);
    }
    auto drop = [&] {
        Statement d(store.db, "DELETE FROM codes WHERE account_id = ?1 AND purpose = ?2");
        d.num(1, accountId).num(2, static_cast<int>(purpose)).run();
    };
    if (now >= expires) {
        drop();
        return CodeCheck::Expired;
    }
    if (attempts >= CodeAttemptLimit) {
        drop();
        return CodeCheck::TooManyAttempts;
    }
    std::vector<uint8_t> given = CodeHash(code, salt);
    if (given.size() == hash.size() && sodium_memcmp(given.data(), hash.data(), hash.size()) == 0) {
        drop();
        return CodeCheck::Accepted;
    }
    Statement u(store.db, "UPDATE codes SET attempts = attempts + 1 WHERE account_id = ?1 AND purpose = ?2");
    u.num(1, accountId).num(2, static_cast<int>(purpose)).run();
    if (attempts + 1 >= CodeAttemptLimit) {
        drop();
        return CodeCheck::TooManyAttempts;
    }
    return CodeCheck::Wrong;
}

int CountEvents(AccountStore& store, const std::string& scope, const std::string& key, int64_t since) {
    Statement q(store.db, "SELECT count(*) FROM events WHERE scope = ?1 AND key = ?2 AND at >= ?3");
    q.text(1, scope).text(2, key).num(3, since);
    return q.row() ? static_cast<int>(q.col(0)) : 0;
}

void RecordEvent(AccountStore& store, const std::string& scope, const std::string& key, int64_t now) {
    Statement q(store.db, "INSERT INTO events (scope, key, at) VALUES (?1, ?2, ?3)");
    q.text(1, scope).text(2, key).num(3, now).run();
}

void ClearEvents(AccountStore& store, const std::string& scope, const std::string& key) {
    Statement q(store.db, "DELETE FROM events WHERE scope = ?1 AND key = ?2");
    q.text(1, scope).text(2, key).run();
}

void PruneStore(AccountStore& store, int64_t before, int64_t now) {
    Statement(store.db, "DELETE FROM events WHERE at < ?1").num(1, before).run();
    Statement(store.db, "DELETE FROM codes WHERE expires_at <= ?1").num(1, now).run();
    Statement(store.db, "DELETE FROM tokens WHERE expires_at <= ?1").num(1, now).run();
}

bool BanUser(AccountStore& store, const std::string& username, const std::string& reason, const std::string& bannedBy,
             int64_t until, int64_t now) {
    AccountRecord a;
    if (!FindAccount(store, username, false, now, a)) return false;
    Statement q(
        store.db,
        "INSERT OR REPLACE INTO bans (account_id, reason, banned_by, until, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
    q.num(1, a.id).text(2, reason).text(3, bannedBy).num(4, until).num(5, now);
    // Remembered log-ins stay: the next token log-in then shows the ban notice.
    return q.run();
}

bool UnbanUser(AccountStore& store, const std::string& username) {
    AccountRecord a;
    if (!FindAccount(store, username, false, 0, a)) return false;
    Statement q(store.db, "DELETE FROM bans WHERE account_id = ?1");
    q.num(1, a.id);
    return q.run() && sqlite3_changes(store.db) == 1;
}
