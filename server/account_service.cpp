// Account requests, kind by kind. Every refusal is worded for the launcher's status line; the
// answers to unknown names never tell more than the answers to known ones.
#include "server/account_service.h"

#include "net/secure_channel.h"
#include "net/signup_rules.h"
#include "server/key_files.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

namespace {

// A wrong name and a wrong password share this text, so the reply does not say which of the two
// was wrong.
const char* const WrongLogInText = "Wrong username or password";
const char* const NotSentText = "The code couldn't be sent: try again later";
const char* const WrongCodeText = "That code is wrong or has expired";
const char* const TooManyCodesText = "Too many wrong codes: ask for a new one";
const char* const BusyText = "The server couldn't do that right now: try again";
const char* const ResetSentText = "If that account exists, we mailed a code to its email";
const char* const DatabaseDownText = "The server can't reach its account database: try again later";

std::string AddressOnly(const std::string& address) {
    // The last colon is taken as the start of the port, so "host:4000" and "host:4001" both become
    // "host" and share the same per-address counters.
    size_t colon = address.rfind(':');
    return colon == std::string::npos ? address : address.substr(0, colon);
}

std::string LowerAscii(std::string s) {
    // std::tolower is undefined for negative values, which a plain char may hold, hence the cast
    // to unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Builds a reply that carries only a message, with neither a token nor the ok flag. The message
// goes to the player and the log text stays on the server, so the log may name the real reason.
// Some successful steps use it too, such as a changed password, because they log nobody in.
AccountOutcome Refuse(const std::string& message, std::string log) {
    AccountOutcome o;
    o.reply.message = message;
    o.logLine = std::move(log);
    return o;
}

// The awaitingVerification flag sets this apart from a plain refusal, and the names tell the
// launcher which account the code belongs to. No token is issued on this path.
AccountOutcome AwaitingVerification(const AccountRecord& a, const std::string& message, std::string log) {
    AccountOutcome o;
    o.reply.message = message;
    o.reply.awaitingVerification = true;
    o.reply.username = a.username;
    o.reply.nickname = a.nickname;
    o.reply.handle = a.handle;
    o.logLine = std::move(log);
    return o;
}

AccountOutcome BanNotice(const AccountRecord& a, std::string log) {
    AccountOutcome o;
    o.reply.banned = true;
    o.reply.message = "This account is banned";
    o.reply.username = a.username;
    o.reply.nickname = a.nickname;
    o.reply.handle = a.handle;
    // The reply field is unsigned, so a negative end time would turn into a huge one; zero and
    // below are both sent as 0.
    o.reply.banEnds = a.banEnds > 0 ? static_cast<uint64_t>(a.banEnds) : 0;
    o.reply.banReason = a.banReason;
    o.reply.bannedBy = a.bannedBy;
    o.logLine = std::move(log);
    return o;
}

AccountOutcome SignIn(AccountStore& store, const AccountRecord& a, int64_t now, std::string log) {
    // The token is issued before the reply is filled in, so a token that could not be stored gives
    // a refusal instead of a welcome. Every log-in to a stored account ends here, whether by
    // password, code or token.
    std::string token = IssueToken(store, a.id, now);
    if (token.empty()) return Refuse(BusyText, log + " (token not stored)");
    AccountOutcome o;
    o.reply.ok = true;
    o.reply.message = "Welcome, " + a.nickname;
    o.reply.username = a.username;
    o.reply.nickname = a.nickname;
    o.reply.handle = a.handle;
    o.reply.token = token;
    // The reply holds its own copy by now; this wipes the local one before its memory is released.
    sodium_memzero(token.data(), token.size());
    o.logLine = std::move(log);
    return o;
}

// The outcome with the mail its request sent; a mail quota that answered is its limit.
AccountOutcome WithMail(AccountOutcome o, MailResult mail) {
    o.mail = mail;
    if (mail == MailResult::LimitReached) o.limit = AccountLimit::MailsPerAccount;
    return o;
}

AccountOutcome Limited(AccountOutcome o, AccountLimit limit) {
    o.limit = limit;
    return o;
}

// "Too many mails were sent: wait N minutes and try again", with the wait until the oldest
// counted mail leaves the hour.
std::string MailLimitReply(AccountStore& store, const AccountServiceSettings& settings, const std::string& key,
                           int64_t now) {
    // With a limit of 3 and mails at 1000, 1600 and 2200, the third newest is 1000. At 2800 the
    // wait is 1000 + 3600 - 2800 = 1800, told as 30 minutes; after that only two mails count and a
    // new one may go.
    int64_t oldest = NthNewestEvent(store, "mail", key, settings.limits.mailsPerAccountPerHour);
    int64_t wait = oldest > 0 ? oldest + 3600 - now : 3600;
    return "Too many mails were sent: wait " + WaitText(wait) + " and try again";
}

// Mails a fresh code when the account's mail quota allows. Only a mail that went out counts
// against the quota, and a code whose mail did not go out is dropped again, so it can never
// stand in the way of a new one.
MailResult MailCode(AccountStore& store, const AccountServiceSettings& settings, const AccountRecord& a,
                    CodePurpose purpose, int64_t now, std::string& note) {
    // The key is the account's id without the purpose, so verification and reset codes draw on one
    // quota. Callers that answer with MailLimitReply must pass this same key, or the wait would be
    // worked out from other events.
    std::string key = std::to_string(a.id);
    if (CountEvents(store, "mail", key, now - 3600) >= settings.limits.mailsPerAccountPerHour) {
        note = "mail limit reached";
        return MailResult::LimitReached;
    }
    // The code is stored before it is mailed, so it can be checked as soon as the mail arrives.
    // The price is that a failed mail needs the DropCode below.
    std::string code = IssueCode(store, a.id, purpose, now);
    if (code.empty()) {
        note = "code not stored";
        return MailResult::Failed;
    }
    Mail mail = CodeMail(a.email, a.nickname, code, purpose == CodePurpose::ResetPassword);
    sodium_memzero(code.data(), code.size());
    std::string error;
    std::string file = SendMail(settings.mail, mail, error);
    // The body contains the code as well, so it is wiped whether or not the mail went out.
    sodium_memzero(mail.body.data(), mail.body.size());
    if (file.empty()) {
        DropCode(store, a.id, purpose);
        note = "mail not sent: " + error;
        return MailResult::Failed;
    }
    RecordEvent(store, "mail", key, now);
    note = "mailed " + file;
    return MailResult::Sent;
}

// A stand-in hash checked for unknown names, so a wrong name costs as much time as a wrong password.
const std::string& DummyHash(PasswordHashCost cost) {
    // Each hash is made once and kept for the life of the process. It has to have the same cost as
    // the real hashes, since the time a check takes follows the parameters stored in the hash.
    static const std::string interactive = HashPassword("not a password of anyone", PasswordHashCost::Interactive);
    if (cost == PasswordHashCost::Interactive) return interactive;
    static const std::string moderate = HashPassword("not a password of anyone", PasswordHashCost::Moderate);
    return moderate;
}

// "Too many failed log-ins: wait N and try again", for a counter that is at its limit: the
// wait ends when the oldest failure that keeps it there leaves the window.
AccountOutcome TooManyFailures(AccountStore& store, const AccountServiceSettings& settings, const char* scope,
                               const std::string& key, int limit, AccountLimit which, int64_t now, std::string log) {
    int64_t at = NthNewestEvent(store, scope, key, limit);
    int64_t wait = at > 0 ? at + settings.limits.logInWindowSeconds - now : settings.limits.logInWindowSeconds;
    return Limited(Refuse("Too many failed log-ins: wait " + WaitText(wait) + " and try again", std::move(log)), which);
}

AccountOutcome PasswordLogIn(AccountStore& store, const AccountServiceSettings& settings, const AccountRequest& r,
                             const std::string& ip, int64_t now) {
    const AccountLimits& limits = settings.limits;
    const int64_t since = now - limits.logInWindowSeconds;
    std::string who = "user=" + r.username.substr(0, 64);
    if (CountEvents(store, "login-addr", ip, since) >= limits.failedLogInsPerAddress)
        return TooManyFailures(store, settings, "login-addr", ip, limits.failedLogInsPerAddress,
                               AccountLimit::FailedLogInsPerAddress, now, "log-in refused (address limit) " + who);
    AccountRecord a;
    bool found = !r.username.empty() && FindAccount(store, r.username, true, now, a);
    // An unknown name is counted under the name as typed, so its answers (and their timing)
    // are those a known account would give.
    std::string account = found ? std::to_string(a.id) : "name:" + LowerAscii(r.username.substr(0, 255));
    std::string pair = account + " " + ip;
    if (CountEvents(store, "login-pair", pair, since) >= limits.failedLogInsPerAccountAndAddress)
        return TooManyFailures(store, settings, "login-pair", pair, limits.failedLogInsPerAccountAndAddress,
                               AccountLimit::FailedLogInsPerAccountAndAddress, now,
                               "log-in refused (account and address limit) " + who);
    int accountFailures = CountEvents(store, "login-user", account, since);
    if (accountFailures > limits.accountSlowdownAfter) {
        int doublings = std::min(accountFailures - limits.accountSlowdownAfter - 1, 30);
        int64_t delay = std::min<int64_t>(int64_t{1} << doublings, limits.accountDelayMaxSeconds);
        int64_t last = NthNewestEvent(store, "login-user", account, 1);
        if (now < last + delay)
            return Limited(
                Refuse("Too many failed log-ins: wait " + WaitText(last + delay - now) + " and try again",
                       "log-in refused (account slowed down, " + std::to_string(accountFailures) + " failures) " + who),
                AccountLimit::AccountSlowdown);
    }
    bool good = found ? CheckPassword(r.credential, a.passwordHash)
                      : (CheckPassword(r.credential, DummyHash(settings.cost)) && false);
    if (!good) {
        RecordEvent(store, "login-addr", ip, now);
        RecordEvent(store, "login-pair", pair, now);
        RecordEvent(store, "login-user", account, now);
        AccountOutcome wrong = Refuse(WrongLogInText, "log-in refused (wrong password or name) " + who);
        wrong.failedLogIn = true;
        return wrong;
    }
    // This address's failures on this account end with it; the account-wide count keeps
    // running, or each log-in of the owner would hand a guesser elsewhere a fresh start.
    ClearEvents(store, "login-pair", pair);
    who = "user=" + a.username;
    if (crypto_pwhash_str_needs_rehash(a.passwordHash.c_str(),
                                       settings.cost == PasswordHashCost::Moderate ? crypto_pwhash_OPSLIMIT_MODERATE
                                                                                   : crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                       settings.cost == PasswordHashCost::Moderate
                                           ? crypto_pwhash_MEMLIMIT_MODERATE
                                           : crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        std::string fresh = HashPassword(r.credential, settings.cost);
        if (!fresh.empty()) SetPasswordHash(store, a.id, fresh);
    }
    if (a.banned) return BanNotice(a, "log-in of a banned account " + who);
    if (!a.verified) {
        // A code still in the mailbox stays valid; only mail again when there is none.
        std::string note = "code still valid";
        std::string message = "Your email isn't verified yet: enter the code we mailed you";
        MailResult sent = MailResult::None;
        if (!HasLiveCode(store, a.id, CodePurpose::VerifyEmail, now)) {
            sent = MailCode(store, settings, a, CodePurpose::VerifyEmail, now, note);
            if (sent == MailResult::Failed)
                message = "Your email isn't verified: the code couldn't be sent, try later";
            else if (sent == MailResult::LimitReached)
                message = MailLimitReply(store, settings, std::to_string(a.id), now);
        }
        return WithMail(AwaitingVerification(a, message, "log-in awaits verification " + who + " (" + note + ")"),
                        sent);
    }
    return SignIn(store, a, now, "log-in " + who);
}

AccountOutcome SignUp(AccountStore& store, const AccountServiceSettings& settings, const AccountRequest& r,
                      const std::string& ip, int64_t now) {
    std::string who = "user=" + r.username.substr(0, 64);
    std::string problem = SignUpProblem(r.username, r.nickname, r.credential, r.email);
    if (!problem.empty()) return Refuse(problem, "sign-up refused (" + problem + ") " + who);
    if (r.termsVersion != settings.termsVersion || r.privacyVersion != settings.privacyVersion)
        return Refuse("The documents changed: please read and accept them again",
                      "sign-up refused (old documents) " + who);
    if (CountEvents(store, "signup-addr", ip, now - 3600) >= settings.limits.signUpsPerAddressPerHour)
        return Limited(
            Refuse("Too many accounts were made from here: try again later", "sign-up refused (address limit) " + who),
            AccountLimit::SignUpsPerAddress);
    if (UsernameTaken(store, r.username))
        return Refuse("That username is taken", "sign-up refused (name taken) " + who);
    if (EmailTaken(store, r.email))
        return Refuse("That email already has an account", "sign-up refused (email taken) " + who);
    std::string hash = HashPassword(r.credential, settings.cost);
    if (hash.empty()) return Refuse(BusyText, "sign-up failed (hashing) " + who);
    int64_t id = CreateAccount(store, r.username, r.email, r.nickname, hash, r.termsVersion, r.privacyVersion, now);
    if (id == 0) return Refuse("That username is taken", "sign-up refused (conflict) " + who);
    RecordEvent(store, "signup-addr", ip, now);
    AccountRecord a;
    FindAccountById(store, id, now, a);
    std::string note;
    std::string log = "sign-up " + who + " handle=" + a.handle;
    MailResult sent = MailCode(store, settings, a, CodePurpose::VerifyEmail, now, note);
    if (sent != MailResult::Sent)
        return WithMail(AwaitingVerification(a, "The code couldn't be sent: press \"Send a new code\" later",
                                             log + " (" + note + ")"),
                        sent);
    return WithMail(AwaitingVerification(a, "Account created: we mailed a code to " + a.email, log + " (" + note + ")"),
                    sent);
}

AccountOutcome VerifyCode(AccountStore& store, const AccountServiceSettings& settings, const AccountRequest& r,
                          int64_t now) {
    AccountRecord a;
    bool found = (!r.username.empty() && FindAccount(store, r.username, true, now, a)) ||
                 (!r.email.empty() && FindAccount(store, r.email, true, now, a));
    std::string who = "user=" + (found ? a.username : r.username.substr(0, 64));
    if (!found) {
        AccountRecord none;
        none.username = r.username;
        return AwaitingVerification(none, WrongCodeText, "code refused (no such account) " + who);
    }
    if (a.verified) return Refuse("This account is already verified: log in", "code for a verified account " + who);
    if (r.code.empty()) {
        std::string note;
        const MailResult sent = MailCode(store, settings, a, CodePurpose::VerifyEmail, now, note);
        switch (sent) {
        case MailResult::Sent:
            return WithMail(AwaitingVerification(a, "We mailed you a new code", "new code " + who + " (" + note + ")"),
                            sent);
        case MailResult::LimitReached:
            return WithMail(AwaitingVerification(a, MailLimitReply(store, settings, std::to_string(a.id), now),
                                                 "new code refused " + who + " (" + note + ")"),
                            sent);
        case MailResult::None:
        case MailResult::Failed:
            return WithMail(AwaitingVerification(a, NotSentText, "new code failed " + who + " (" + note + ")"), sent);
        }
    }
    switch (CheckCode(store, a.id, CodePurpose::VerifyEmail, r.code, now)) {
    case CodeCheck::Accepted:
        MarkVerified(store, a.id);
        if (a.banned) return BanNotice(a, "verified a banned account " + who);
        return SignIn(store, a, now, "verified " + who);
    case CodeCheck::TooManyAttempts:
        return AwaitingVerification(a, TooManyCodesText, "code refused (attempts used up) " + who);
    default: return AwaitingVerification(a, WrongCodeText, "code refused " + who);
    }
}

// Tokens are 256 random bits: guessing one is hopeless, so no failure counter applies here,
// and a player's remembered log-in goes through even while their address guesses passwords.
AccountOutcome TokenLogIn(AccountStore& store, const AccountRequest& r, int64_t now) {
    std::string who = "user=" + r.username.substr(0, 64);
    const char* expired = "Your saved log-in has ended: log in again";
    int64_t id = TakeToken(store, r.credential, now, false);
    AccountRecord a;
    auto refused = [&](std::string log) {
        AccountOutcome o = Refuse(expired, std::move(log));
        o.failedLogIn = true;
        return o;
    };
    if (id == 0 || !FindAccountById(store, id, now, a) || LowerAscii(a.username) != LowerAscii(r.username))
        return refused("token log-in refused " + who);
    who = "user=" + a.username;
    // The remembered token stays with a banned account so the notice shows again next time.
    if (a.banned) return BanNotice(a, "token log-in of a banned account " + who);
    if (TakeToken(store, r.credential, now, true) != id) return refused("token log-in lost a race " + who);
    return SignIn(store, a, now, "token log-in " + who);
}

AccountOutcome SendResetCode(AccountStore& store, const AccountServiceSettings& settings, const AccountRequest& r,
                             int64_t now) {
    const std::string& name = r.username.empty() ? r.email : r.username;
    AccountRecord a;
    if (name.empty() || !FindAccount(store, name, true, now, a)) {
        // An unknown name runs into the same quota as a known one, so the quota's answer
        // does not tell which names have accounts.
        std::string key = "name:" + LowerAscii(name.substr(0, 255));
        if (CountEvents(store, "mail", key, now - 3600) >= settings.limits.mailsPerAccountPerHour)
            return WithMail(
                Refuse(MailLimitReply(store, settings, key, now), "reset code refused (mail limit) unknown name"),
                MailResult::LimitReached);
        RecordEvent(store, "mail", key, now);
        return Refuse(ResetSentText, "reset code for an unknown name");
    }
    std::string note;
    std::string log = "reset code user=" + a.username + " (";
    const MailResult sent = MailCode(store, settings, a, CodePurpose::ResetPassword, now, note);
    switch (sent) {
    case MailResult::Sent: return WithMail(Refuse(ResetSentText, log + note + ")"), sent);
    case MailResult::LimitReached:
        return WithMail(Refuse(MailLimitReply(store, settings, std::to_string(a.id), now), log + note + ")"), sent);
    case MailResult::None:
    case MailResult::Failed: break;
    }
    return WithMail(Refuse(NotSentText, log + note + ")"), sent);
}

AccountOutcome SetNewPassword(AccountStore& store, const AccountServiceSettings& settings, const AccountRequest& r,
                              int64_t now) {
    std::string who = "user=" + r.username.substr(0, 64);
    if (r.username.empty()) return Refuse("Enter your username or email", "new password refused (no name)");
    // Checked before the code, so a password that is too short does not cost the player one of the
    // code's attempts.
    if (r.credential.size() < 8)
        return Refuse("Passwords are 8 or more characters", "new password refused (short) " + who);
    AccountRecord a;
    // An unknown name gets the same text as a wrong code; only the log tells them apart.
    if (!FindAccount(store, r.username, true, now, a))
        return Refuse(WrongCodeText, "new password refused (no such account)");
    who = "user=" + a.username;
    CodeCheck check = CheckCode(store, a.id, CodePurpose::ResetPassword, r.code, now);
    if (check == CodeCheck::TooManyAttempts)
        return Refuse(TooManyCodesText, "new password refused (attempts used up) " + who);
    if (check != CodeCheck::Accepted) return Refuse(WrongCodeText, "new password refused (wrong code) " + who);
    std::string hash = HashPassword(r.credential, settings.cost);
    // The tokens and the failure count below are touched only after the new hash is stored; a
    // failure here leaves the old password and the saved log-ins working.
    if (hash.empty() || !SetPasswordHash(store, a.id, hash)) return Refuse(BusyText, "new password failed " + who);
    // Saved log-ins from before the change end here, on every device, so whoever held one must
    // know the new password.
    RevokeTokens(store, a.id);
    // The code came by mail, so the address is proven as well.
    MarkVerified(store, a.id);
    // The old password is gone, and with it whatever guessing was counted against it.
    ClearEvents(store, "login-user", std::to_string(a.id));
    // No token is issued, so the player goes through PasswordLogIn next. There the counters by
    // address still apply, and so does the ban check, which this path leaves out.
    return Refuse("Password changed: log in with your new password", "new password " + who + " (tokens ended)");
}

AccountOutcome PlayAsGuest(AccountStore& store, const AccountServiceSettings& settings, const std::string& ip,
                           int64_t now) {
    if (CountEvents(store, "guest-addr", ip, now - 3600) >= settings.limits.guestsPerAddressPerHour)
        return Limited(Refuse("Too many guests from here: try again later", "guest refused (address limit)"),
                       AccountLimit::GuestsPerAddress);
    RecordEvent(store, "guest-addr", ip, now);
    char digits[8];
    snprintf(digits, sizeof digits, "%04u", 1 + randombytes_uniform(9999));
    AccountOutcome o;
    // The guest's token is the game session's name and nothing more: it is never stored, so it
    // can never log anyone in again, and no row is left behind for each guest.
    uint8_t raw[32];
    randombytes_buf(raw, sizeof raw);
    std::string token = HexOf(raw, sizeof raw);
    sodium_memzero(raw, sizeof raw);
    o.reply.ok = true;
    o.reply.dontRemember = true;
    o.reply.message = "Welcome, guest";
    o.reply.username = std::string("guest") + digits;
    o.reply.nickname = "Guest";
    o.reply.handle = std::string("Guest#") + digits;
    o.reply.token = token;
    sodium_memzero(token.data(), token.size());
    o.logLine = "guest " + o.reply.handle;
    return o;
}

}  // namespace

std::string WaitText(int64_t seconds) {
    // A wait that has just run out can come to zero or less; it is told as 1 second.
    if (seconds < 1) seconds = 1;
    // Up to 90 the seconds are given exactly. From 91 on they are rounded up to whole minutes, (91
    // + 59) / 60 = 2, so nobody is told to come back too early and "1 minute" does not occur.
    if (seconds <= 90) return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    int64_t minutes = (seconds + 59) / 60;
    return std::to_string(minutes) + " minutes";
}

std::string HashPassword(const std::string& password, PasswordHashCost cost) {
    // An empty result stands for failure throughout, so callers must test for it before storing
    // the hash.
    if (!ensureSodium()) return "";
    char out[crypto_pwhash_STRBYTES];
    unsigned long long ops =
        cost == PasswordHashCost::Moderate ? crypto_pwhash_OPSLIMIT_MODERATE : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    size_t mem =
        cost == PasswordHashCost::Moderate ? crypto_pwhash_MEMLIMIT_MODERATE : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    // The string written here holds the salt and the cost settings along with the hash, which is
    // why CheckPassword needs nothing else. The call fails when the memory it asks for cannot be
    // had.
    if (crypto_pwhash_str(out, password.data(), password.size(), ops, mem) != 0) return "";
    return out;
}

bool CheckPassword(const std::string& password, const std::string& hash) {
    // An empty hash matches no password, so a HashPassword that failed cannot open an account.
    if (hash.empty()) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

namespace {

// A refusal because the database could not answer; no limit or mail counts for it.
AccountOutcome Unavailable(AccountOutcome o) {
    o.result = AccountResult::Unavailable;
    return o;
}

AccountOutcome HandleKind(AccountStore& store, const AccountServiceSettings& settings, const AccountRequest& request,
                          const std::string& ip, int64_t now) {
    // A kind byte beyond the known range is taken from rawKind, so it reaches the default case and
    // is logged with its real number. A new kind needs its own case here besides a larger
    // AccountRequestKindCount.
    uint8_t kind = request.rawKind >= AccountRequestKindCount ? request.rawKind : static_cast<uint8_t>(request.kind);
    switch (kind) {
    case 0: return PasswordLogIn(store, settings, request, ip, now);
    case 1: return SignUp(store, settings, request, ip, now);
    case 2: return TokenLogIn(store, request, now);
    case 3: return VerifyCode(store, settings, request, now);
    case 4: return SendResetCode(store, settings, request, now);
    case 5: return SetNewPassword(store, settings, request, now);
    case 6: return PlayAsGuest(store, settings, ip, now);
    default:
        return Refuse("This launcher asked for something the server doesn't know",
                      "unknown request kind " + std::to_string(kind));
    }
}

}  // namespace

AccountOutcome HandleAccountRequest(AccountStore& store, const AccountServiceSettings& settings,
                                    const AccountRequest& request, const std::string& address, int64_t now) {
    std::string ip = AddressOnly(address);
    if (!store.backend) return Unavailable(Refuse(DatabaseDownText, "account database not open"));
    ClearStoreFailure(store);
    AccountOutcome outcome = HandleKind(store, settings, request, ip, now);
    if (!StoreFailed(store)) {
        outcome.result = outcome.reply.banned                  ? AccountResult::Banned
                         : outcome.reply.ok                    ? AccountResult::Ok
                         : outcome.reply.awaitingVerification  ? AccountResult::AwaitingVerification
                         : outcome.limit != AccountLimit::None ? AccountResult::Limited
                                                               : AccountResult::Refused;
        return outcome;
    }
    // A database that failed half-way makes "not found" and "not stored" look alike: whatever
    // the request got to, the player is told to try again rather than told something wrong.
    sodium_memzero(outcome.reply.token.data(), outcome.reply.token.size());
    AccountOutcome refused =
        Unavailable(Refuse(DatabaseDownText, outcome.logLine + " (refused: " + StoreError(store) + ")"));
    refused.mail = outcome.mail;  // A mail that went out before the failure still went out
    return refused;
}
