// The account store over either database: random tokens kept only as hashes, salted code
// hashes with expiry and attempts, handles, counters and bans.
#include "server/account_store.h"

#include "net/secure_channel.h"
#include "server/account_store_backend.h"
#include "server/key_files.h"

#include <sodium.h>

#include <cstdio>
#include <vector>

namespace {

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

// A store that never opened answers like an unreachable database.
AccountStoreBackend* B(AccountStore& store) { return store.backend.get(); }

}  // namespace

AccountStore::AccountStore() = default;
AccountStore::~AccountStore() = default;

bool IsPostgresUri(const std::string& text) {
    return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
}

std::string DatabaseForDisplay(const std::string& uri) {
    // postgresql://user:secret@host/db -> postgresql://user@host/db; a password may also come as
    // a query parameter, so everything after '?' is left out.
    size_t scheme = uri.find("://");
    if (scheme == std::string::npos) return uri;
    std::string rest = uri.substr(scheme + 3);
    size_t query = rest.find('?');
    if (query != std::string::npos) rest = rest.substr(0, query);
    size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        size_t colon = rest.find(':');
        if (colon != std::string::npos && colon < at) rest = rest.substr(0, colon) + rest.substr(at);
    }
    return uri.substr(0, scheme + 3) + rest;
}

std::string OpenAccountStore(AccountStore& store, const std::string& dataFolder, const std::string& databaseUri,
                             int connections) {
    if (!ensureSodium()) return CryptoStartFailedText;
    store.backend.reset();
    std::string error;
    if (databaseUri.empty())
        store.backend = OpenSqliteBackend(dataFolder, error);
    else if (IsPostgresUri(databaseUri))
        store.backend = OpenPostgresBackend(databaseUri, connections, error);
    else
        error = "The database must be a postgresql:// URI";
    if (!error.empty()) store.backend.reset();
    return error;
}

void CloseAccountStore(AccountStore& store) { store.backend.reset(); }

std::string OpenAnotherStore(const AccountStore& from, AccountStore& to) {
    to.backend.reset();
    if (!from.backend) return "The account database isn't open";
    std::string error;
    to.backend = from.backend->another(error);
    if (!to.backend && error.empty()) error = "Couldn't open the account database";
    return error;
}

bool StoreFailed(const AccountStore& store) { return !store.backend || store.backend->failed; }

std::string StoreError(const AccountStore& store) {
    if (!store.backend) return "The account database isn't open";
    return store.backend->error;
}

void ClearStoreFailure(AccountStore& store) {
    if (!store.backend) return;
    store.backend->failed = false;
    store.backend->error.clear();
}

bool FindAccount(AccountStore& store, const std::string& nameOrEmail, bool orEmail, int64_t now, AccountRecord& out) {
    return B(store) && B(store)->findAccount(nameOrEmail, orEmail, now, out);
}

bool FindAccountById(AccountStore& store, int64_t id, int64_t now, AccountRecord& out) {
    return B(store) && B(store)->findAccountById(id, now, out);
}

bool UsernameTaken(AccountStore& store, const std::string& username) {
    return B(store) && B(store)->usernameTaken(username);
}

bool EmailTaken(AccountStore& store, const std::string& email) { return B(store) && B(store)->emailTaken(email); }

int64_t CreateAccount(AccountStore& store, const std::string& username, const std::string& email,
                      const std::string& nickname, const std::string& passwordHash, int termsVersion,
                      int privacyVersion, int64_t now) {
    if (!B(store)) return 0;
    // The handle's number tells apart players with the same nickname; try random free numbers.
    for (int attempt = 0; attempt < 64; ++attempt) {
        uint32_t n = 1 + randombytes_uniform(9999);
        char digits[8];
        snprintf(digits, sizeof digits, "%04u", n);
        std::string handle = nickname + "#" + digits;
        int64_t id =
            B(store)->insertAccount(username, email, nickname, handle, passwordHash, termsVersion, privacyVersion, now);
        if (id > 0) return id;
        if (B(store)->failed || UsernameTaken(store, username) || EmailTaken(store, email)) return 0;
    }
    return 0;
}

bool MarkVerified(AccountStore& store, int64_t accountId) { return B(store) && B(store)->markVerified(accountId); }

bool SetPasswordHash(AccountStore& store, int64_t accountId, const std::string& passwordHash) {
    return B(store) && B(store)->setPasswordHash(accountId, passwordHash);
}

std::string IssueToken(AccountStore& store, int64_t accountId, int64_t now) {
    if (!B(store)) return "";
    uint8_t raw[32];
    randombytes_buf(raw, sizeof raw);
    std::string token = HexOf(raw, sizeof raw);
    sodium_memzero(raw, sizeof raw);
    if (!B(store)->insertToken(TokenHash(token), accountId, now + TokenLifetimeSeconds)) {
        sodium_memzero(token.data(), token.size());
        return "";
    }
    return token;
}

int64_t TakeToken(AccountStore& store, const std::string& token, int64_t now, bool consume) {
    if (token.empty() || !B(store)) return 0;
    std::vector<uint8_t> hash = TokenHash(token);
    return consume ? B(store)->removeToken(hash, now) : B(store)->findToken(hash, now);
}

void RevokeTokens(AccountStore& store, int64_t accountId) {
    if (B(store)) B(store)->removeTokens(accountId);
}

std::string IssueCode(AccountStore& store, int64_t accountId, CodePurpose purpose, int64_t now) {
    if (!B(store)) return "";
    char digits[8];
    snprintf(digits, sizeof digits, "%06u", randombytes_uniform(1000000));
    std::string code = digits;
    sodium_memzero(digits, sizeof digits);
    std::vector<uint8_t> salt(16);
    randombytes_buf(salt.data(), salt.size());
    if (!B(store)->putCode(accountId, static_cast<int>(purpose), salt, CodeHash(code, salt),
                           now + CodeLifetimeSeconds)) {
        sodium_memzero(code.data(), code.size());
        return "";
    }
    return code;
}

bool HasLiveCode(AccountStore& store, int64_t accountId, CodePurpose purpose, int64_t now) {
    return B(store) && B(store)->liveCode(accountId, static_cast<int>(purpose), now, CodeAttemptLimit);
}

void DropCode(AccountStore& store, int64_t accountId, CodePurpose purpose) {
    if (B(store)) B(store)->dropCode(accountId, static_cast<int>(purpose));
}

CodeCheck CheckCode(AccountStore& store, int64_t accountId, CodePurpose purpose, const std::string& code, int64_t now) {
    if (!B(store)) return CodeCheck::Missing;
    const int p = static_cast<int>(purpose);
    std::vector<uint8_t> salt, hash;
    int64_t expires = 0, attempts = 0;
    if (!B(store)->readCode(accountId, p, salt, hash, expires, attempts)) return CodeCheck::Missing;
    if (now >= expires) {
        B(store)->dropCode(accountId, p);
        return CodeCheck::Expired;
    }
    if (attempts >= CodeAttemptLimit) {
        B(store)->dropCode(accountId, p);
        return CodeCheck::TooManyAttempts;
    }
    // The attempt counts before the comparison, so requests side by side (or on other servers)
    // cannot each try a guess against the same count.
    int64_t used = B(store)->countCodeAttempt(accountId, p);
    if (used < 0) return CodeCheck::Missing;
    if (used > CodeAttemptLimit) {
        B(store)->dropCode(accountId, p);
        return CodeCheck::TooManyAttempts;
    }
    std::vector<uint8_t> given = CodeHash(code, salt);
    if (given.size() == hash.size() && sodium_memcmp(given.data(), hash.data(), hash.size()) == 0) {
        B(store)->dropCode(accountId, p);
        return CodeCheck::Accepted;
    }
    if (used >= CodeAttemptLimit) {
        B(store)->dropCode(accountId, p);
        return CodeCheck::TooManyAttempts;
    }
    return CodeCheck::Wrong;
}

int CountEvents(AccountStore& store, const std::string& scope, const std::string& key, int64_t since) {
    return B(store) ? B(store)->countEvents(scope, key, since) : 0;
}

void RecordEvent(AccountStore& store, const std::string& scope, const std::string& key, int64_t now) {
    if (B(store)) B(store)->recordEvent(scope, key, now);
}

void ClearEvents(AccountStore& store, const std::string& scope, const std::string& key) {
    if (B(store)) B(store)->clearEvents(scope, key);
}

int64_t NthNewestEvent(AccountStore& store, const std::string& scope, const std::string& key, int n) {
    return B(store) ? B(store)->nthNewestEvent(scope, key, n) : 0;
}

void PruneStore(AccountStore& store, int64_t before, int64_t now) {
    if (B(store)) B(store)->prune(before, now);
}

bool BanUser(AccountStore& store, const std::string& username, const std::string& reason, const std::string& bannedBy,
             int64_t until, int64_t now) {
    AccountRecord a;
    if (!FindAccount(store, username, false, now, a)) return false;
    // Remembered log-ins stay: the next token log-in then shows the ban notice.
    return B(store)->putBan(a.id, reason, bannedBy, until, now);
}

bool UnbanUser(AccountStore& store, const std::string& username) {
    AccountRecord a;
    if (!FindAccount(store, username, false, 0, a)) return false;
    return B(store)->dropBan(a.id);
}
