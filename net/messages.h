// The message catalogue of the account link: type codes, records, and the encoders and decoders
// of both sides (the launcher's and the server's), on the codec of net/message_codec.h.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "net/secure_channel.h"

inline constexpr uint16_t ProtocolVersion = 24;  // The protocol this launcher and server speak

// First byte of every message. 60..64 belong to the game updater and travel in the clear.
enum class MessageType : uint8_t {
    ServerHello = 10,
    AccountRequest = 11,
    AccountReply = 12,
    DocumentRequest = 34,
    DocumentMessage = 35,
    ClientKey = 59,
    UpdateListRequest = 60,
    UpdateList = 61,
    ChunkRequest = 62,
    FileChunk = 63,
    ListSignature = 64,
    SealedFrame = 127,
};

// True for the update messages 60..66, which a keyed host still accepts in the clear.
inline bool isUpdateMessageType(uint8_t type) { return type >= 60 && type <= 66; }

enum class AccountRequestKind : uint8_t {
    PasswordLogIn = 0,
    SignUp = 1,
    TokenLogIn = 2,
    VerifyCode = 3,
    SendResetCode = 4,
    SetNewPassword = 5,
    PlayAsGuest = 6,
};
inline constexpr uint8_t AccountRequestKindCount = 7;

enum class DocumentKind : uint8_t { TermsOfService = 0, PrivacyPolicy = 1, CodeOfConduct = 2 };

// One element of the hello's serverEntries list.
struct ServerEntry {
    std::string name;
    uint64_t value64 = 0;
    uint32_t value32 = 0;
};

// The server's first message. Only protocolVersion is meaningful when it is not 24.
struct ServerHello {
    uint16_t protocolVersion = ProtocolVersion;
    uint32_t serverWord = 0;
    std::array<uint8_t, 32> serverStaticKey{};
    std::array<uint8_t, 16> sessionNonce{};
    std::array<uint8_t, 32> serverEphemeralKey{};
    bool serverFlagA = false;
    bool serverFlagB = false;
    uint32_t serverByte = 0;  // One byte on the wire
    std::string serverText;
    std::vector<std::string> serverList;
    std::vector<ServerEntry> serverEntries;
};

// The fields of one account request (its inner payload plus the kind).
struct AccountRequest {
    AccountRequestKind kind = AccountRequestKind::PasswordLogIn;
    std::array<uint8_t, 16> sessionNonce{};
    std::string username;
    std::string credential;  // Password, new password or token; wiped by whoever owns the record
    std::string email;
    uint8_t clientFlag = 1;
    std::string nickname;
    std::array<uint8_t, 32> replyPublicKey{};
    std::string code;
    int64_t termsVersion = 0;    // Sent limited to 0..65535
    int64_t privacyVersion = 0;  // Sent limited to 0..65535
    uint8_t rawKind = 0;         // Set by the server's decoder: the kind byte as received
};

// One reply to an account request, with the inner fields opened.
struct AccountReply {
    bool ok = false;
    std::string message;
    uint32_t extraWordOuter = 0;
    uint32_t extraWordA = 0;
    std::string username;
    std::string token;
    uint8_t extraByteA = 0;
    uint8_t extraByteB = 0;
    uint32_t extraWordB = 0;
    std::string nickname;
    std::string handle;
    uint8_t extraTier = 0;  // min(value, 2)
    bool extraTierSet = false;
    uint32_t extraWordC = 0;
    uint16_t extraShortA = 0;
    uint16_t extraShortB = 0;
    uint16_t extraShortC = 0;
    uint8_t extraBits = 0;  // value AND 3
    uint8_t extraByteC = 0;
    bool awaitingVerification = false;
    bool banned = false;
    bool dontRemember = false;
    uint64_t banEnds = 0;  // Seconds since 1970 UTC; 0 = permanent
    std::string banReason;
    std::string bannedBy;
};

// A legal document as the server sends it and the launcher keeps it.
struct ServerDocument {
    uint8_t kind = 0;  // DocumentKind value; 0..2
    uint16_t version = 0;
    std::string text;  // Markdown
};

// ---- Launcher side ----

// 59 followed by the launcher's 32-byte ephemeral public key.
std::vector<uint8_t> encodeClientKey(std::span<const uint8_t, 32> clientPublicKey);
// 34 followed by the kind.
std::vector<uint8_t> encodeDocumentRequest(DocumentKind kind);
// 11, kind, sealed length, and the inner payload sealed to serverStaticKey. Strings are cut to
// 255 bytes; the plaintext payload is wiped before returning.
std::vector<uint8_t> encodeAccountRequest(const AccountRequest& request, std::span<const uint8_t, 32> serverStaticKey);
// False for an empty or foreign message or one cut short; a version other than 24 needs only its two bytes.
bool decodeServerHello(std::span<const uint8_t> message, ServerHello& hello);
// False unless the outer part is complete and either it is a plain refusal (not ok, empty sealed
// part) or the sealed part opens with replyKeys and holds the whole inner payload. The opened
// plaintext is wiped after reading.
bool decodeAccountReply(std::span<const uint8_t> message, const KeyPair& replyKeys, AccountReply& reply);
// False unless complete; kinds above 2 become 2.
bool decodeDocumentMessage(std::span<const uint8_t> message, ServerDocument& document);

// ---- Server side ----

// Every field of the hello; only the version when it is not 24.
std::vector<uint8_t> encodeServerHello(const ServerHello& hello);
// The reply with its inner payload sealed to replyPublicKey (the request's replyPublicKey).
std::vector<uint8_t> encodeAccountReply(const AccountReply& reply, std::span<const uint8_t, 32> replyPublicKey);
// A plain refusal: ok clear, the message, and an empty sealed part.
std::vector<uint8_t> encodeAccountRefusal(const std::string& message, uint32_t extraWordOuter = 0);
// 35, kind, version, text32.
std::vector<uint8_t> encodeDocumentMessage(const ServerDocument& document);
// The 32-byte key of a ClientKey; false when short or foreign.
bool decodeClientKey(std::span<const uint8_t> message, std::array<uint8_t, 32>& clientPublicKey);
// The kind byte of a DocumentRequest, as received (it may be above 2); false when short or foreign.
bool decodeDocumentRequest(std::span<const uint8_t> message, uint8_t& kind);
// Opens an AccountRequest with the server's static key pair. False when short, foreign, not
// openable or with a short inner payload. rawKind is the kind byte as sent; kind holds it too
// when below 7. The plaintext payload is wiped after reading.
bool decodeAccountRequest(std::span<const uint8_t> message, const KeyPair& serverStaticKeyPair,
                          AccountRequest& request);
