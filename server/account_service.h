// What the server answers to each account request: log-ins, sign-up, codes, password reset
// and guests, on the account store and the mail outbox. Runs on worker threads (hashing is slow).
#pragma once

#include <cstdint>
#include <string>

#include "net/messages.h"
#include "server/account_store.h"
#include "server/mail_outbox.h"

// Cost of the Argon2id password hashes made from now on (existing hashes keep theirs).
enum class PasswordHashCost { Interactive = 0, Moderate = 1 };

// Limits of the abuse counters. Failed password log-ins are counted three ways in a sliding
// window: per account and address (that address then waits; the owner elsewhere does not),
// per address (one address guessing at many accounts), and per account across all addresses,
// where past a threshold every further try waits a delay that doubles with each failure, so
// guessing from many addresses slows to a crawl without ever locking the account.
struct AccountLimits {
    int failedLogInsPerAccountAndAddress = 10;
    int failedLogInsPerAddress = 50;
    int64_t logInWindowSeconds = 15 * 60;
    int accountSlowdownAfter = 10;        // Failures on one account, from anywhere, before it slows down
    int64_t accountDelayMaxSeconds = 60;  // The longest wait between two tries on a slowed account
    int mailsPerAccountPerHour = 6;       // Mails that went out; failed sends do not count
    int signUpsPerAddressPerHour = 20;
    int guestsPerAddressPerHour = 60;
};

struct AccountServiceSettings {
    uint16_t termsVersion = 1;    // Current Terms of Service version a sign-up must accept
    uint16_t privacyVersion = 1;  // Current Privacy Policy version a sign-up must accept
    PasswordHashCost cost = PasswordHashCost::Interactive;
    MailSettings mail;
    AccountLimits limits;
};

// What a request came to, as the server's metrics count it.
enum class AccountResult : uint8_t { Ok, Refused, Limited, AwaitingVerification, Banned, Unavailable };
// The abuse limit that answered a request, if one did.
enum class AccountLimit : uint8_t {
    None,
    FailedLogInsPerAddress,
    FailedLogInsPerAccountAndAddress,
    AccountSlowdown,
    MailsPerAccount,
    SignUpsPerAddress,
    GuestsPerAddress,
};
// What became of the code mail a request sent, if it sent one.
enum class MailResult : uint8_t { None, Sent, LimitReached, Failed };

// The reply to send, one log line describing what happened (never a secret), and what the
// request came to.
struct AccountOutcome {
    AccountReply reply;
    std::string logLine;
    AccountResult result = AccountResult::Refused;
    AccountLimit limit = AccountLimit::None;
    MailResult mail = MailResult::None;
    bool failedLogIn = false;  // A wrong password or name, or a saved log-in that no longer holds
};

// The longest window of any counter: older counter rows are pruned.
inline constexpr int64_t LongestCounterWindowSeconds = 3600;

// "N seconds" or "N minutes" (rounded up) for a wait the player is told about.
std::string WaitText(int64_t seconds);

// Argon2id hash of a password in libsodium's string form; empty when hashing failed (no memory).
std::string HashPassword(const std::string& password, PasswordHashCost cost);
// True when the password matches the stored hash string.
bool CheckPassword(const std::string& password, const std::string& hash);

// Handles one opened request from the peer at `address` (used for the per-address limits) at
// `now` (seconds since 1970). The request's credential is not wiped here: the caller owns it.
AccountOutcome HandleAccountRequest(AccountStore& store, const AccountServiceSettings& settings,
                                    const AccountRequest& request, const std::string& address, int64_t now);
