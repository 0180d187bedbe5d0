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

struct AccountServiceSettings {
    uint16_t termsVersion = 1;    // Current Terms of Service version a sign-up must accept
    uint16_t privacyVersion = 1;  // Current Privacy Policy version a sign-up must accept
    PasswordHashCost cost = PasswordHashCost::Interactive;
    MailSettings mail;
};

// The reply to send, and one log line describing what happened (never a secret).
struct AccountOutcome {
    AccountReply reply;
    std::string logLine;
};

// Limits of the abuse counters (per sliding window).
inline constexpr int FailedLogInsPerAccount = 10;  // in LogInWindowSeconds
inline constexpr int FailedLogInsPerAddress = 50;  // in LogInWindowSeconds
inline constexpr int64_t LogInWindowSeconds = 15 * 60;
inline constexpr int MailsPerAccountPerHour = 6;
inline constexpr int SignUpsPerAddressPerHour = 20;
inline constexpr int GuestsPerAddressPerHour = 60;

// Argon2id hash of a password in libsodium's string form; empty when hashing failed (no memory).
std::string HashPassword(const std::string& password, PasswordHashCost cost);
// True when the password matches the stored hash string.
bool CheckPassword(const std::string& password, const std::string& hash);

// The checks a sign-up's names and password must pass; the first failing rule's sentence, or empty.
std::string SignUpProblem(const std::string& username, const std::string& nickname, const std::string& password,
                          const std::string& email);

// Handles one opened request from the peer at `address` (used for the per-address limits) at
// `now` (seconds since 1970). The request's credential is not wiped here: the caller owns it.
AccountOutcome HandleAccountRequest(AccountStore& store, const AccountServiceSettings& settings,
                                    const AccountRequest& request, const std::string& address, int64_t now);
