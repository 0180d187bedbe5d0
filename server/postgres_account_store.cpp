// The account rows in a PostgreSQL database that several servers share: one pool of libpq
// connections per process, schema steps under an advisory lock, parameterised statements only.
#include "server/account_store.h"
#include "server/account_store_backend.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

// Any number that other programs on the same database are unlikely to lock.
const char* const MigrationLock = "SELECT pg_advisory_xact_lock(7277707)";
// A request waits this long for a free connection before it is refused.
constexpr auto LeaseWait = std::chrono::seconds(10);

// Schema steps; vantor_schema.version says how many have run. Append, never edit.
const char* const Migrations[] = {
    "CREATE TABLE accounts ("
    " id BIGSERIAL PRIMARY KEY,"
    " username TEXT NOT NULL,"
    " email TEXT NOT NULL,"
    " nickname TEXT NOT NULL,"
    " handle TEXT NOT NULL UNIQUE,"
    " password_hash TEXT NOT NULL,"
    " verified BOOLEAN NOT NULL DEFAULT false,"
    " terms_version INTEGER NOT NULL DEFAULT 0,"
    " privacy_version INTEGER NOT NULL DEFAULT 0,"
    " created_at BIGINT NOT NULL);"
    "CREATE UNIQUE INDEX accounts_by_username ON accounts (lower(username));"
    "CREATE UNIQUE INDEX accounts_by_email ON accounts (lower(email));"
    "CREATE TABLE tokens ("
    " hash BYTEA PRIMARY KEY,"
    " account_id BIGINT NOT NULL,"
    " expires_at BIGINT NOT NULL);"
    "CREATE INDEX tokens_by_account ON tokens (account_id);"
    "CREATE INDEX tokens_by_expiry ON tokens (expires_at);"
    "CREATE TABLE codes ("
    " account_id BIGINT NOT NULL,"
    " purpose INTEGER NOT NULL,"
    " salt BYTEA NOT NULL,"
    " hash BYTEA NOT NULL,"
    " expires_at BIGINT NOT NULL,"
    " attempts INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (account_id, purpose));"
    "CREATE TABLE events ("
    " scope TEXT NOT NULL,"
    " key TEXT NOT NULL,"
    " at BIGINT NOT NULL);"
    "CREATE INDEX events_by_key ON events (scope, key, at);"
    "CREATE INDEX events_by_age ON events (at);"
    "CREATE TABLE bans ("
    " account_id BIGINT PRIMARY KEY,"
    " reason TEXT NOT NULL,"
    " banned_by TEXT NOT NULL,"
    " until BIGINT NOT NULL,"
    " created_at BIGINT NOT NULL);",
};

// Keeps an error to one line for logs: libpq messages end in a newline and may run over several
// lines. "a\nb" gives "a", and null gives an empty string.
std::string FirstLine(const char* text) {
    std::string s = text ? text : "";
    size_t end = s.find('\n');
    if (end != std::string::npos) s.resize(end);
    return s;
}

// Connections of one process to one database, opened on demand up to `limit` and reopened
// after the server comes back.
struct Pool {
    std::string uri;
    int limit = DefaultDatabaseConnections;
    std::mutex mutex;
    std::condition_variable freed;
    // Used as a stack: the connection returned last is leased first.
    std::vector<PGconn*> idle;
    int open = 0;  // idle ones and those leased out

    // Closes only the idle connections, so every lease must be given back before the last backend
    // sharing the pool goes away.
    ~Pool() {
        for (PGconn* c : idle) PQfinish(c);
    }

    // Opens one connection without touching the pool's counters; lease has already counted it.
    // Returns null with `error` set on failure.
    PGconn* connect(std::string& error) {
        // The URI's own connect_timeout (later in the expanded string) wins over this default.
        const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
        // The final argument 1 lets libpq expand the URI given as dbname into separate settings.
        const char* values[] = {"5", "vantor-server", uri.c_str(), nullptr};
        PGconn* c = PQconnectdbParams(keys, values, 1);
        if (!c || PQstatus(c) != CONNECTION_OK) {
            error = "Couldn't reach the account database " + DatabaseForDisplay(uri) + ": " +
                    FirstLine(c ? PQerrorMessage(c) : "out of memory");
            // libpq needs PQfinish even after a failed connection attempt, and it accepts null.
            // The error text is built first because it lives inside the connection.
            PQfinish(c);
            return nullptr;
        }
        // Keep notices (such as "relation already exists") off standard error.
        PQsetNoticeProcessor(
            c, [](void*, const char*) {}, nullptr);
        return c;
    }

    // `reused` tells whether the connection was idle in the pool (it may have gone stale).
    PGconn* lease(std::string& error, bool* reused = nullptr) {
        if (reused) *reused = false;
        std::unique_lock<std::mutex> lock(mutex);
        // Waits until a connection is idle or there is room to open another. The predicate is
        // checked again after each wake-up, so a waiter that loses the race to another thread goes
        // on waiting within the same ten seconds.
        if (!freed.wait_for(lock, LeaseWait, [&] { return !idle.empty() || open < limit; })) {
            error = "Every account database connection is busy";
            return nullptr;
        }
        if (!idle.empty()) {
            PGconn* c = idle.back();
            idle.pop_back();
            if (reused) *reused = true;
            return c;
        }
        // The slot is claimed before the mutex is released, so threads connecting at the same time
        // can't exceed `limit`. Connecting can take seconds and would otherwise block every lease
        // and return.
        ++open;
        lock.unlock();
        PGconn* c = connect(error);
        if (!c) {
            // Hands the claimed slot back. Without this each failed connection would shrink the
            // pool for good, and a waiter might never learn that there is room.
            lock.lock();
            --open;
            freed.notify_one();
        }
        return c;
    }

    // Returns a connection after use. One whose statement failed is closed (it may be half
    // dead); when the server itself went away the idle ones are just as dead, and go too.
    void giveBack(PGconn* c, bool healthy = true, bool serverLost = false) {
        std::lock_guard<std::mutex> lock(mutex);
        // The transaction check keeps a connection with an open or failed transaction out of the
        // pool, where the next user would inherit it.
        if (healthy && PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) == PQTRANS_IDLE) {
            idle.push_back(c);
        } else {
            PQfinish(c);
            --open;
        }
        // With 4 open, 3 of them idle, a lost server closes the returned one (open 3) and then the
        // idle ones (open 0). Connections still leased to other threads stay counted until they
        // come back.
        if (serverLost) {
            for (PGconn* other : idle) PQfinish(other);
            open -= static_cast<int>(idle.size());
            idle.clear();
        }
        // Wakes all waiters, since dropping the idle connections can free several slots at once.
        freed.notify_all();
    }
};

// Parameters of one statement: text values, or binary for bytea.
struct Params {
    // `values` and `formats` run in parallel, and the order of the calls sets the numbering: the
    // first one appended is $1.
    std::vector<std::string> values;
    std::vector<int> formats;
    Params& text(const std::string& v) {
        values.push_back(v);
        formats.push_back(0);
        return *this;
    }
    // Numbers travel as decimal text; the casts in the SQL, such as $1::bigint, give them their
    // type.
    Params& num(int64_t v) { return text(std::to_string(v)); }
    // Format 1 marks the value as binary, so the raw bytes go out unescaped and may contain zeros.
    Params& bytes(const std::vector<uint8_t>& v) {
        values.emplace_back(v.begin(), v.end());
        formats.push_back(1);
        return *this;
    }
};

// One result that clears itself.
struct Result {
    PGresult* r = nullptr;
    bool ok = false;  // The statement ran
    explicit Result(PGresult* result = nullptr) : r(result) {}
    // Empties the source so the PGresult is cleared once. Declaring this move also rules out
    // copies, which would clear it twice.
    Result(Result&& o) noexcept : r(o.r), ok(o.ok) { o.r = nullptr; }
    ~Result() { PQclear(r); }
    int rows() const { return r ? PQntuples(r) : 0; }
    // Results arrive as text, hence the parsing. The cell must exist, so callers check rows()
    // before using this or the other cell readers.
    int64_t num(int row, int col) const { return std::strtoll(PQgetvalue(r, row, col), nullptr, 10); }
    bool flag(int row, int col) const { return PQgetvalue(r, row, col)[0] == 't'; }
    std::string str(int row, int col) const {
        return std::string(PQgetvalue(r, row, col), static_cast<size_t>(PQgetlength(r, row, col)));
    }
    // A bytea cell arrives in escaped text form. libpq decodes it into a buffer of its own, which
    // has to be released with PQfreemem after copying.
    std::vector<uint8_t> bytes(int row, int col) const {
        size_t n = 0;
        unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r, row, col)), &n);
        std::vector<uint8_t> out(raw, raw + (raw ? n : 0));
        PQfreemem(raw);
        return out;
    }
    // Rows touched by an INSERT, UPDATE or DELETE. A failed statement reports an empty string,
    // which parses as 0.
    int64_t changed() const { return r ? std::strtoll(PQcmdTuples(r), nullptr, 10) : 0; }
};

// ReadAccount relies on this column order, and $1 must be the current time. A ban counts while
// `until` is 0 (permanent) or later than now: with until = 1000 the account is banned at 999 and
// free at 1000. The LEFT JOIN keeps accounts without a ban row.
const char* AccountColumns =
    "SELECT a.id, a.username, a.email, a.nickname, a.handle, a.password_hash, a.verified,"
    " (b.account_id IS NOT NULL AND (b.until = 0 OR b.until > $1::bigint)), coalesce(b.until, 0),"
    " coalesce(b.reason, ''), coalesce(b.banned_by, '')"
    " FROM accounts a LEFT JOIN bans b ON b.account_id = a.id ";

// Leaves `out` untouched when there is no row, which is also the case after a failed query. An
// expired ban may still have its row, so the ban fields are filled only while `banned` is true;
// banEnds is then 0 for a permanent ban.
bool ReadAccount(const Result& q, AccountRecord& out) {
    if (q.rows() < 1) return false;
    out.id = q.num(0, 0);
    out.username = q.str(0, 1);
    out.email = q.str(0, 2);
    out.nickname = q.str(0, 3);
    out.handle = q.str(0, 4);
    out.passwordHash = q.str(0, 5);
    out.verified = q.flag(0, 6);
    out.banned = q.flag(0, 7);
    out.banEnds = out.banned ? q.num(0, 8) : 0;
    out.banReason = out.banned ? q.str(0, 9) : std::string();
    out.bannedBy = out.banned ? q.str(0, 10) : std::string();
    return true;
}

// Each operation is one SQL statement sent through run, which leases a connection for that
// statement alone. No transaction spans two calls, so whatever must be atomic between servers is
// done inside a single statement. Failures are recorded through fail, and the methods return their
// ordinary "nothing" value such as false or 0.
class PostgresBackend final : public AccountStoreBackend {
public:
    std::shared_ptr<Pool> pool;

    explicit PostgresBackend(std::shared_ptr<Pool> p) : pool(std::move(p)) {}

    // Runs one statement on a leased connection; an empty result (and `failed`) on any error.
    Result run(const char* sql, const Params& params = Params()) {
        // These pointers lead into the strings of `params`, which stay alive during the call. An
        // empty string still has a non-null pointer, so it is sent as an empty value and not as
        // SQL NULL.
        std::vector<const char*> values;
        std::vector<int> lengths;
        for (const std::string& v : params.values) {
            values.push_back(v.data());
            lengths.push_back(static_cast<int>(v.size()));
        }
        for (int attempt = 0;; ++attempt) {
            std::string err;
            bool reused = false;
            PGconn* c = pool->lease(err, &reused);
            if (!c) {
                fail(err);
                return Result();
            }
            // The null types argument leaves typing to the casts in the SQL, and the last 0 asks
            // for text results, which the readers in Result expect.
            Result r(PQexecParams(c, sql, static_cast<int>(values.size()), nullptr, values.data(), lengths.data(),
                                  params.formats.data(), 0));
            ExecStatusType status = r.r ? PQresultStatus(r.r) : PGRES_FATAL_ERROR;
            if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
                // The result is independent of the connection, so the connection can serve another
                // request while the caller still reads rows.
                pool->giveBack(c);
                r.ok = true;
                return r;
            }
            const char* state = r.r ? PQresultErrorField(r.r, PG_DIAG_SQLSTATE) : nullptr;
            // An empty code means the error came from libpq and not from the server, so it is
            // counted as a lost connection too.
            std::string code = state ? state : "";
            // Class 08 is a lost connection, 57P an administrator's shutdown or restart.
            bool lost =
                PQstatus(c) != CONNECTION_OK || code.empty() || code.rfind("08", 0) == 0 || code.rfind("57P", 0) == 0;
            // Copied before giveBack, which closes the connection and frees its message.
            std::string message = FirstLine(PQerrorMessage(c));
            pool->giveBack(c, false, lost);
            // A connection that sat idle while the server restarted fails before the statement
            // ever ran; one fresh try keeps that from reaching a player.
            if (lost && reused && attempt == 0) continue;
            fail("The account database failed: " + message);
            return Result();
        }
    }

    // Brings the schema up to date inside one transaction and returns the error text, empty on
    // success. PostgreSQL can roll back CREATE TABLE as well, so a failed step leaves the database
    // as it was.
    std::string migrate() {
        std::string err;
        PGconn* c = pool->lease(err);
        if (!c) return err;
        // Keeps only the first error, because later statements in an aborted transaction merely
        // complain that it is aborted. PQexec is used since a schema step holds several statements
        // in one string, which PQexecParams refuses.
        auto exec = [&](const std::string& sql) {
            Result r(PQexec(c, sql.c_str()));
            ExecStatusType s = r.r ? PQresultStatus(r.r) : PGRES_FATAL_ERROR;
            if (s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK && err.empty())
                err = "Couldn't set up the account database: " + FirstLine(PQerrorMessage(c));
            return r;
        };
        // Servers starting side by side take turns: the lock holds until the transaction ends.
        exec("BEGIN");
        exec(MigrationLock);
        exec("CREATE TABLE IF NOT EXISTS vantor_schema (version INTEGER NOT NULL)");
        Result v = exec("SELECT version FROM vantor_schema");
        int64_t version = err.empty() && v.rows() > 0 ? v.num(0, 0) : 0;
        // A new database gets its single version row here; the UPDATE below needs a row to change.
        if (err.empty() && v.rows() == 0) exec("INSERT INTO vantor_schema (version) VALUES (0)");
        const int64_t known = sizeof(Migrations) / sizeof(Migrations[0]);
        if (err.empty() && version > known)
            err = "The account database " + DatabaseForDisplay(pool->uri) + " was made by a newer server";
        // The stored version is also the index of the next step: at version 0 with one known step,
        // Migrations[0] runs and the version becomes 1. At version 1 the loop does nothing.
        for (int64_t step = version; err.empty() && step < known; ++step) exec(Migrations[step]);
        if (err.empty()) exec("UPDATE vantor_schema SET version = " + std::to_string(known));
        // Ending the transaction either way also releases the advisory lock, letting the next
        // waiting server continue.
        if (err.empty())
            exec("COMMIT");
        else
            PQclear(PQexec(c, "ROLLBACK"));
        pool->giveBack(c);
        return err;
    }

    // The new backend shares this pool, so the connection limit covers all of them together, and
    // no connection is opened here.
    std::unique_ptr<AccountStoreBackend> another(std::string&) override {
        return std::make_unique<PostgresBackend>(pool);
    }

    // Matches without regard to case. With `orEmail`, one account's username may equal another's
    // email; true sorts first under DESC, so the username match wins.
    bool findAccount(const std::string& nameOrEmail, bool orEmail, int64_t now, AccountRecord& out) override {
        std::string sql = std::string(AccountColumns) +
                          (orEmail ? "WHERE lower(a.username) = lower($2::text) OR lower(a.email) = lower($2::text)"
                                     " ORDER BY lower(a.username) = lower($2::text) DESC LIMIT 1"
                                   : "WHERE lower(a.username) = lower($2::text)");
        return ReadAccount(run(sql.c_str(), Params().num(now).text(nameOrEmail)), out);
    }

    bool findAccountById(int64_t id, int64_t now, AccountRecord& out) override {
        std::string sql = std::string(AccountColumns) + "WHERE a.id = $2::bigint";
        return ReadAccount(run(sql.c_str(), Params().num(now).num(id)), out);
    }

    // False also when the query failed. The unique index on lower(username) still decides at
    // insertAccount, even if another server takes the name in between.
    bool usernameTaken(const std::string& username) override {
        return run("SELECT 1 FROM accounts WHERE lower(username) = lower($1::text)", Params().text(username)).rows() >
               0;
    }

    bool emailTaken(const std::string& email) override {
        return run("SELECT 1 FROM accounts WHERE lower(email) = lower($1::text)", Params().text(email)).rows() > 0;
    }

    int64_t insertAccount(const std::string& username, const std::string& email, const std::string& nickname,
                          const std::string& handle, const std::string& passwordHash, int termsVersion,
                          int privacyVersion, int64_t now) override {
        // ON CONFLICT DO NOTHING turns a taken username, email or handle into no returned row
        // instead of an error. That gives 0, as a failed statement does; real ids come from a
        // sequence starting at 1.
        Result r =
            run("INSERT INTO accounts (username, email, nickname, handle, password_hash, verified, terms_version,"
                " privacy_version, created_at) VALUES ($1::text, $2::text, $3::text, $4::text, $5::text, false,"
                " $6::integer, $7::integer, $8::bigint) ON CONFLICT DO NOTHING RETURNING id",
                Params()
                    .text(username)
                    .text(email)
                    .text(nickname)
                    .text(handle)
                    .text(passwordHash)
                    .num(termsVersion)
                    .num(privacyVersion)
                    .num(now));
        return r.rows() > 0 ? r.num(0, 0) : 0;
    }

    // The UPDATE counts matching rows even if they were already verified, so repeating it still
    // returns true. False means no such account or a failed statement.
    bool markVerified(int64_t accountId) override {
        return run("UPDATE accounts SET verified = true WHERE id = $1::bigint", Params().num(accountId)).changed() == 1;
    }

    bool setPasswordHash(int64_t accountId, const std::string& passwordHash) override {
        return run("UPDATE accounts SET password_hash = $2::text WHERE id = $1::bigint",
                   Params().num(accountId).text(passwordHash))
                   .changed() == 1;
    }

    bool insertToken(const std::vector<uint8_t>& hash, int64_t accountId, int64_t expiresAt) override {
        return run("INSERT INTO tokens (hash, account_id, expires_at) VALUES ($1::bytea, $2::bigint, $3::bigint)",
                   Params().bytes(hash).num(accountId).num(expiresAt))
            .ok;
    }

    // Returns the owner's account id, or 0 for an unknown or expired token. A token with
    // expires_at 1000 works at 999 and no longer at 1000.
    int64_t findToken(const std::vector<uint8_t>& hash, int64_t now) override {
        Result r = run("SELECT account_id FROM tokens WHERE hash = $1::bytea AND expires_at > $2::bigint",
                       Params().bytes(hash).num(now));
        return r.rows() > 0 ? r.num(0, 0) : 0;
    }

    int64_t removeToken(const std::vector<uint8_t>& hash, int64_t now) override {
        // Only the request whose DELETE removed the row may use the token, on whichever server.
        Result r = run("DELETE FROM tokens WHERE hash = $1::bytea AND expires_at > $2::bigint RETURNING account_id",
                       Params().bytes(hash).num(now));
        return r.rows() > 0 ? r.num(0, 0) : 0;
    }

    void removeTokens(int64_t accountId) override {
        run("DELETE FROM tokens WHERE account_id = $1::bigint", Params().num(accountId));
    }

    // The primary key allows one code per account and purpose, so a new code replaces the old one
    // and starts again with 0 attempts.
    bool putCode(int64_t accountId, int purpose, const std::vector<uint8_t>& salt, const std::vector<uint8_t>& hash,
                 int64_t expiresAt) override {
        return run("INSERT INTO codes (account_id, purpose, salt, hash, expires_at, attempts)"
                   " VALUES ($1::bigint, $2::integer, $3::bytea, $4::bytea, $5::bigint, 0)"
                   " ON CONFLICT (account_id, purpose) DO UPDATE SET salt = EXCLUDED.salt, hash = EXCLUDED.hash,"
                   " expires_at = EXCLUDED.expires_at, attempts = 0",
                   Params().num(accountId).num(purpose).bytes(salt).bytes(hash).num(expiresAt))
            .ok;
    }

    // Returns the stored row as it is, without checking expiry or the number of attempts. The
    // outputs stay untouched when it returns false.
    bool readCode(int64_t accountId, int purpose, std::vector<uint8_t>& salt, std::vector<uint8_t>& hash,
                  int64_t& expiresAt, int64_t& attempts) override {
        Result r = run(
            "SELECT salt, hash, expires_at, attempts FROM codes WHERE account_id = $1::bigint AND purpose = $2::integer",
            Params().num(accountId).num(purpose));
        if (r.rows() < 1) return false;
        salt = r.bytes(0, 0);
        hash = r.bytes(0, 1);
        expiresAt = r.num(0, 2);
        attempts = r.num(0, 3);
        return true;
    }

    // Checks both limits in the query: with attemptLimit 5, a code with 4 attempts is live and one
    // with 5 is not.
    bool liveCode(int64_t accountId, int purpose, int64_t now, int attemptLimit) override {
        return run("SELECT 1 FROM codes WHERE account_id = $1::bigint AND purpose = $2::integer"
                   " AND expires_at > $3::bigint AND attempts < $4::integer",
                   Params().num(accountId).num(purpose).num(now).num(attemptLimit))
                   .rows() > 0;
    }

    void dropCode(int64_t accountId, int purpose) override {
        run("DELETE FROM codes WHERE account_id = $1::bigint AND purpose = $2::integer",
            Params().num(accountId).num(purpose));
    }

    // Adds and reads back in one statement, so parallel guesses on different servers each get
    // their own number: the first gets 1, the next 2. Returns -1 if there is no code or the
    // statement failed.
    int64_t countCodeAttempt(int64_t accountId, int purpose) override {
        Result r =
            run("UPDATE codes SET attempts = attempts + 1 WHERE account_id = $1::bigint AND purpose = $2::integer"
                " RETURNING attempts",
                Params().num(accountId).num(purpose));
        return r.rows() > 0 ? r.num(0, 0) : -1;
    }

    // The start of the window is included: an event exactly at `since` counts. A failed query
    // gives 0.
    int countEvents(const std::string& scope, const std::string& key, int64_t since) override {
        Result r = run("SELECT count(*) FROM events WHERE scope = $1::text AND key = $2::text AND at >= $3::bigint",
                       Params().text(scope).text(key).num(since));
        return r.rows() > 0 ? static_cast<int>(r.num(0, 0)) : 0;
    }

    void recordEvent(const std::string& scope, const std::string& key, int64_t now) override {
        run("INSERT INTO events (scope, key, at) VALUES ($1::text, $2::text, $3::bigint)",
            Params().text(scope).text(key).num(now));
    }

    void clearEvents(const std::string& scope, const std::string& key) override {
        run("DELETE FROM events WHERE scope = $1::text AND key = $2::text", Params().text(scope).text(key));
    }

    int64_t nthNewestEvent(const std::string& scope, const std::string& key, int n) override {
        // OFFSET can't be negative, so n below 1 is answered without a query. For events at 50, 40
        // and 30, n = 3 skips two and returns 30; n = 4 finds nothing and returns 0.
        if (n < 1) return 0;
        Result r = run(
            "SELECT at FROM events WHERE scope = $1::text AND key = $2::text ORDER BY at DESC LIMIT 1 OFFSET $3::bigint",
            Params().text(scope).text(key).num(n - 1));
        return r.rows() > 0 ? r.num(0, 0) : 0;
    }

    // Codes and tokens go once expires_at <= now, the exact opposite of the > test used when
    // looking them up, so nothing still valid is removed. The three deletes are independent; if
    // one fails, the others still run.
    void prune(int64_t eventsBefore, int64_t now) override {
        run("DELETE FROM events WHERE at < $1::bigint", Params().num(eventsBefore));
        run("DELETE FROM codes WHERE expires_at <= $1::bigint", Params().num(now));
        run("DELETE FROM tokens WHERE expires_at <= $1::bigint", Params().num(now));
    }

    // An account has at most one ban row, so banning again replaces the reason, the issuer and the
    // end instead of adding a second ban.
    bool putBan(int64_t accountId, const std::string& reason, const std::string& bannedBy, int64_t until,
                int64_t now) override {
        return run("INSERT INTO bans (account_id, reason, banned_by, until, created_at)"
                   " VALUES ($1::bigint, $2::text, $3::text, $4::bigint, $5::bigint)"
                   " ON CONFLICT (account_id) DO UPDATE SET reason = EXCLUDED.reason, banned_by = EXCLUDED.banned_by,"
                   " until = EXCLUDED.until, created_at = EXCLUDED.created_at",
                   Params().num(accountId).text(reason).text(bannedBy).num(until).num(now))
            .ok;
    }

    // Looks at the row, not at the time, so lifting a ban that has expired but still has its row
    // returns true as well.
    bool dropBan(int64_t accountId) override {
        return run("DELETE FROM bans WHERE account_id = $1::bigint", Params().num(accountId)).changed() == 1;
    }
};

}  // namespace

std::unique_ptr<AccountStoreBackend> OpenPostgresBackend(const std::string& uri, int connections, std::string& error) {
    auto pool = std::make_shared<Pool>();
    pool->uri = uri;
    // At least one connection, because with a limit of 0 every lease would wait its full time and
    // fail.
    pool->limit = std::max(1, connections);
    auto b = std::make_unique<PostgresBackend>(pool);
    // Migration makes the first real connection, so an unreachable or newer database is reported
    // here and no backend is returned.
    error = b->migrate();
    if (!error.empty()) return nullptr;
    return b;
}
