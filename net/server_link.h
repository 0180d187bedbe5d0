// ServerLink: the launcher's account connection to the server: hello acceptance and handshake,
// error texts, documents, account requests and replies, and the automatic token log-in.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/known_servers.h"
#include "net/messages.h"
#include "net/net_host.h"
#include "net/secure_channel.h"
#include "platform/clock.h"

inline constexpr double HandshakeTimeoutSeconds = 10.0;  // An attempt not secured by then has failed
inline constexpr double ReconnectDelaySeconds = 5.0;     // Between a retryable failure and the next attempt

// The exact texts the link puts in errorText.
inline constexpr const char* CantReachServerText = "Can't reach the server";
inline constexpr const char* LostConnectionText = "Lost connection to server";
inline constexpr const char* ServerOlderText = "The server is older than this launcher";
inline constexpr const char* LauncherTooOldPrefix = "This launcher is too old: get the new one from ";
inline constexpr const char* WrongServerKeyText = "That server isn't Vantor's (its key is wrong)";
inline constexpr const char* EncryptionFailedText = "Couldn't set up the encryption";
inline constexpr const char* ChangedServerKeyText =
    "This server's key changed: if its operator confirms that, delete its line in known-servers.txt";
inline constexpr const char* UnreadableKnownServersText =
    "Couldn't read the server keys in known-servers.txt: repair or delete the file";
// Status-line texts of account requests.
inline constexpr const char* OneMomentText = "One moment...";
inline constexpr const char* ConnectingText = "Connecting to the server...";
inline constexpr const char* LoadingText = "Loading...";

// The colour a status text is meant in; the application maps it to ColorDim, ColorGood or ColorBad.
enum class StatusColour : uint8_t { Dim = 0, Good = 1, Bad = 2 };

// A text for the status line and its colour.
struct LinkStatus {
    std::string text;
    StatusColour colour = StatusColour::Dim;
};

// Where the account link stands. Derived from the link's error, retryable and secured flags
// (ServerLink::state), never kept beside them.
enum class LinkState : uint8_t {
    Closed = 0,           // No attempt: before open, or after close
    Connecting = 1,       // An attempt is under way: no hello accepted yet, no error
    Secured = 2,          // The last hello was accepted and the keys are installed; no error
    FailedRetryable = 3,  // "Lost connection to server" or "Can't reach the server": a new attempt may cure it
    FailedPermanent = 4,  // The version, the server's key or the encryption: no new attempt cures it
};

// The values an account request is filled from (page fields and the remembered account).
// The request copies what it needs; the caller keeps ownership and wipes its own password buffers.
struct AccountRequestInput {
    std::string_view username;            // The username field ("Username", "Username or email", ...)
    std::string_view password;            // The password field
    std::string_view email;               // The e-mail field
    std::string_view nickname;            // The nickname field
    std::string_view code;                // The code field
    std::string_view newPassword;         // The new-password field
    int64_t acceptedTermsVersion = 0;     // 0 until the Terms were accepted
    int64_t acceptedPrivacyVersion = 0;   // 0 until the Privacy Policy was accepted
    std::string_view rememberedUsername;  // The remembered account's username (token log-in)
    std::string_view rememberedToken;     // The remembered account's token (token log-in)
};

// The account link. One instance for the whole run; main thread only. Its flags change in one
// place (enter), and which calls a state takes is written in one place (takes).
class ServerLink {
public:
    ServerLink();                       // Uses the system's monotonic clock
    explicit ServerLink(Clock& clock);  // Uses the given clock (tests drive it by hand)
    ~ServerLink();                      // Wipes the last request's reply key pair
    void setClock(Clock& frameClock) {
        clock = &frameClock;
    }  // Times the hand-shake on another clock (kept by reference)
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;

    // Starts a connection attempt (closing any earlier one) and clears the error; when it cannot
    // even start, errorText becomes "Can't reach the server" (retryable). serverSetting is the
    // server setting as typed, used for the official-key check.
    void open(const std::string& hostName, uint16_t port, const std::string& serverSetting);
    // The same steps as open.
    void reconnect(const std::string& hostName, uint16_t port, const std::string& serverSetting);
    // reconnect with the host, port and server setting of the last attempt (the supervisor's).
    void reconnect();
    // Handles every pending network event: hello acceptance and handshake, replies into `replies`,
    // documents into `documents` (both only when they came sealed); then the 10-second hand-shake
    // time-out; then a flush. Never blocks.
    void poll();
    // Makes the key pair, derives the keys from the stored hello, sends ClientKey in the clear and
    // keys the transport. False when the keys cannot be derived (nothing is sent then).
    bool handshake();
    // Closes the transport; the link stays closed until open or reconnect.
    void close();

    // Sends one account request of the given kind when the link is secured and without error,
    // setting requestInFlight and answering "One moment..." (Dim). Otherwise sends nothing, leaves
    // requestInFlight alone and answers errorText, or "Connecting to the server..." (Bad).
    LinkStatus sendAccountRequest(AccountRequestKind kind, const AccountRequestInput& input, bool& requestInFlight);
    // Remembers that a document is wanted (once) and asks for it now when secured; it is asked for
    // again after every later handshake.
    void requestDocument(DocumentKind kind);
    // The stored document of that kind, or none.
    const ServerDocument* findDocument(DocumentKind kind) const;

    // Link state read by the pages and the supervisor.
    LinkState state() const;
    const std::string& errorText() const { return flags.errorText; }  // Empty, or one of the texts above
    // True only with "Lost connection to server" and "Can't reach the server".
    bool retryable() const { return flags.retryable; }
    bool secured() const { return flags.secured; }  // The last hello was accepted and the keys are installed

    NetHost transport;
    std::string serverAddress;  // The server setting as typed

    // From the last accepted hello.
    uint16_t protocolVersion = ProtocolVersion;
    uint32_t serverWord = 0;
    std::array<uint8_t, 32> serverStaticKey{};
    std::array<uint8_t, 16> sessionNonce{};
    std::array<uint8_t, 32> serverEphemeralKey{};
    bool serverFlagA = false;
    bool serverFlagB = false;
    uint32_t serverByte = 0;
    std::string serverText;
    std::vector<std::string> serverList;
    std::vector<ServerEntry> serverEntries;

    KeyPair replyKeys{};                          // Key pair of the last account request
    std::deque<AccountReply> replies;             // Opened replies, oldest first; the main loop empties it
    std::vector<uint8_t> wantedDocuments;         // DocumentKind values, each once, in the order asked for
    std::map<uint8_t, ServerDocument> documents;  // The documents received, by kind
    // Keys of the other servers met before; a server whose key differs is sent nothing at all.
    // Kept for this run only until the application names the record file.
    KnownServers knownServers;

private:
    friend class ServerLinkTestAccess;  // Tests put the link in a state without a server

    // The calls whose acceptance depends on the state alone; see takes.
    enum class Call {
        AccountRequest,    // sendAccountRequest
        DocumentRequest,   // a document asked for now rather than after the next handshake
        HandshakeTimeout,  // the 10-second limit on an attempt
    };
    struct Flags {
        std::string errorText;
        bool retryable = false;
        bool secured = false;
    };

    // The one place the flags change: Connecting clears the error, Secured marks the hello
    // accepted, the two failures put text in errorText and end any security, Closed ends it too.
    // A failure's text stays until the next attempt.
    void enter(LinkState next, const std::string& text = {});
    // Whether the current state takes call; the one table of wrong-state refusals.
    bool takes(Call call) const;
    void start(const std::string& hostName, uint16_t port, const std::string& serverSetting);
    void acceptHello(const ServerHello& hello);
    void sendWantedDocuments();

    Flags flags;
    double connectStartedAt = 0.0;  // Clock time of the current attempt
    SystemClock systemClock;
    Clock* clock;
    std::string connectedHost;  // Host and port of the current attempt: what knownServers records
    uint16_t connectedPort = 0;
    NetEvent event;
};

// The automatic token log-in, run after the supervisor step while `autoLogInPending` is set.
// On a link error it gives up (autoLogInPending false, signedIn true, so the remembered account
// shows as signed in); when secured with no request in flight it sends TokenLogIn from the
// remembered username and token in `input` and returns that request's status for the status line;
// otherwise it waits. Returns a status only when a request was attempted.
std::optional<LinkStatus> automaticTokenLogIn(ServerLink& link, bool& autoLogInPending, bool& signedIn,
                                              bool& requestInFlight, const AccountRequestInput& input);

// What a document page shows: the stored text, else errorText when set, else "Loading...".
std::string documentPageText(const ServerLink& link, DocumentKind kind);
