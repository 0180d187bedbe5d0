// ServerLink: its states, connection attempts, hello acceptance, the handshake, replies and
// documents, account requests, and the automatic log-in step of the frame loop.
#include "net/server_link.h"

#include <algorithm>

#include <sodium.h>

#include "build_settings.h"

namespace {

// Overwrites the characters before clearing, because clear alone only resets the length and leaves
// the old bytes in the buffer. Only size() bytes are wiped, so the text must not have been
// shortened beforehand.
void wipeString(std::string& text) {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

}  // namespace

ServerLink::ServerLink() : clock(&systemClock) {}

ServerLink::ServerLink(Clock& clock) : clock(&clock) {}

ServerLink::~ServerLink() { sodium_memzero(replyKeys.data(), replyKeys.size()); }

// The order of the tests decides the answer: an error text outranks both the secured flag and an
// existing host, so a link that failed while the transport still holds its host reads as failed. A
// failure therefore needs a non-empty text; with an empty one it would read as Connecting or
// Closed.
LinkState ServerLink::state() const {
    if (!flags.errorText.empty()) return flags.retryable ? LinkState::FailedRetryable : LinkState::FailedPermanent;
    if (flags.secured) return LinkState::Secured;
    return transport.hasHost() ? LinkState::Connecting : LinkState::Closed;
}

void ServerLink::enter(LinkState next, const std::string& text) {
    switch (next) {
    case LinkState::Connecting:
        flags.errorText.clear();
        flags.retryable = false;
        flags.secured = false;
        return;
    case LinkState::Secured: flags.secured = true; return;
    case LinkState::FailedRetryable:
    case LinkState::FailedPermanent:
        // Whatever failed, nothing more may go out as if the server were still proved.
        flags.errorText = text;
        flags.retryable = next == LinkState::FailedRetryable;
        flags.secured = false;
        return;
    // errorText is left alone here, so close() after a failure still makes state() report that
    // failure until start clears it.
    case LinkState::Closed: flags.secured = false; return;
    }
}

bool ServerLink::takes(Call call) const {
    switch (state()) {
    case LinkState::Secured: return call == Call::AccountRequest || call == Call::DocumentRequest;
    case LinkState::Connecting: return call == Call::HandshakeTimeout;
    case LinkState::Closed:
    case LinkState::FailedRetryable:
    case LinkState::FailedPermanent: return false;
    }
    // Reached only if state() returned a value outside the enumerators; such a state takes no
    // call.
    return false;
}

// Common body of open and both reconnects. Only the connection and the flags start afresh:
// wantedDocuments, documents and replies survive, which lets the next handshake ask for the same
// documents again.
void ServerLink::start(const std::string& hostName, uint16_t port, const std::string& serverSetting) {
    transport.close();
    serverAddress = serverSetting;
    connectedHost = hostName;
    connectedPort = port;
    enter(LinkState::Connecting);
    // Must follow the Connecting step, which clears errorText and would otherwise wipe this
    // failure's text.
    if (!transport.connect(hostName, port)) enter(LinkState::FailedRetryable, CantReachServerText);
    connectStartedAt = clock->now();
}

void ServerLink::open(const std::string& hostName, uint16_t port, const std::string& serverSetting) {
    start(hostName, port, serverSetting);
}

void ServerLink::reconnect(const std::string& hostName, uint16_t port, const std::string& serverSetting) {
    start(hostName, port, serverSetting);
}

void ServerLink::reconnect() {
    const std::string host = connectedHost;  // start overwrites them: no argument may alias them
    const std::string setting = serverAddress;
    start(host, connectedPort, setting);
}

void ServerLink::close() {
    transport.close();
    enter(LinkState::Closed);
}

// Events are handled in arrival order within one call, so a hello accepted early in the loop has
// already keyed the transport when a sealed reply behind it is looked at.
void ServerLink::poll() {
    if (transport.hasHost()) {
        while (transport.service(event, 0)) {
            switch (event.kind) {
            case NetEventKind::Disconnected: enter(LinkState::FailedRetryable, LostConnectionText); break;
            case NetEventKind::Connected: break;  // The server speaks first
            case NetEventKind::Received: {
                // Indexing the first byte relies on the transport never delivering an empty
                // packet.
                const uint8_t type = event.data[0];
                // Tested before the keyed check because the first hello arrives while no keys
                // exist yet. A hello on an already keyed link is taken too and runs the whole
                // acceptance and handshake again.
                if (type == static_cast<uint8_t>(MessageType::ServerHello)) {
                    ServerHello hello;
                    if (decodeServerHello(event.data, hello)) acceptHello(hello);
                } else if (!transport.isKeyed(event.peerId)) {
                    // Replies and documents only ever come sealed: before the keys are installed
                    // nobody has proved to be the server, so a plain refusal (which would log the
                    // player out) or a document (shown as the Terms) is not taken from them.
                } else if (type == static_cast<uint8_t>(MessageType::AccountReply)) {
                    AccountReply reply;
                    // replyKeys holds only the pair of the latest request, so sending another
                    // request before a reply has arrived gives up the key that reply needs. A
                    // reply that does not decode is dropped silently.
                    if (decodeAccountReply(event.data, replyKeys, reply)) replies.push_back(std::move(reply));
                } else if (type == static_cast<uint8_t>(MessageType::DocumentMessage)) {
                    ServerDocument document;
                    // std::move is only a cast, so document.kind is still intact when it is read
                    // as the map key. A later document of the same kind replaces the earlier one.
                    if (decodeDocumentMessage(event.data, document)) documents[document.kind] = std::move(document);
                }
                // Opened replies carry tokens: leave no copy in the reused event buffer.
                sodium_memzero(event.data.data(), event.data.size());
                break;
            }
            }
        }
    }
    // Tested after the events are drained, so a hello that was already waiting still counts. The
    // comparison is strict: an attempt started at 100.0 is still waiting at 110.0 and fails at the
    // first poll after that.
    if (takes(Call::HandshakeTimeout) && clock->now() - connectStartedAt > HandshakeTimeoutSeconds)
        enter(LinkState::FailedRetryable, CantReachServerText);
    transport.flush();
}

// The version and key checks all come before any field is stored or anything is sent, so a refused
// hello leaves the previous hello's values in place. With a ProtocolVersion of 5, a hello with 6
// blames the launcher, 4 blames the server, and 5 goes on to the key checks.
void ServerLink::acceptHello(const ServerHello& hello) {
    if (hello.protocolVersion > ProtocolVersion) {
        enter(LinkState::FailedPermanent, std::string(LauncherTooOldPrefix) + BuildSettings::MakerSite);
        return;
    }
    if (hello.protocolVersion < ProtocolVersion) {
        enter(LinkState::FailedPermanent, ServerOlderText);
        return;
    }
    if (!checkServerKey(serverAddress, hello.serverStaticKey)) {
        enter(LinkState::FailedPermanent, WrongServerKeyText);
        return;
    }
    // The official server is pinned by the build; any other is held to the key it showed first.
    const KnownKeyVerdict verdict = isOfficialServer(serverAddress)
                                        ? KnownKeyVerdict::Known
                                        : knownServers.check(connectedHost, connectedPort, hello.serverStaticKey);
    if (verdict == KnownKeyVerdict::Changed || verdict == KnownKeyVerdict::Unreadable) {
        // Neither a ClientKey nor a request may reach whoever holds the other key, and a
        // re-hello on a keyed link must not leave it looking secured.
        enter(LinkState::FailedPermanent,
              verdict == KnownKeyVerdict::Changed ? ChangedServerKeyText : UnreadableKnownServersText);
        return;
    }
    // Stored before the handshake because handshake() reads the keys and the nonce from these
    // members, not from the hello.
    protocolVersion = hello.protocolVersion;
    serverWord = hello.serverWord;
    serverStaticKey = hello.serverStaticKey;
    sessionNonce = hello.sessionNonce;
    serverEphemeralKey = hello.serverEphemeralKey;
    serverFlagA = hello.serverFlagA;
    serverFlagB = hello.serverFlagB;
    serverByte = hello.serverByte;
    serverText = hello.serverText;
    serverList = hello.serverList;
    serverEntries = hello.serverEntries;
    if (!handshake()) {
        enter(LinkState::FailedPermanent, EncryptionFailedText);
        return;
    }
    enter(LinkState::Secured);
    // Recorded only after the handshake succeeded, so a server whose key derivation failed is not
    // remembered.
    if (verdict == KnownKeyVerdict::FirstVisit) {
        // A record that cannot be written still holds this server to its key for this run.
        std::error_code ignored;
        knownServers.remember(connectedHost, connectedPort, serverStaticKey, ignored);
    }
    sendWantedDocuments();
}

// Works on peer 0, the server. Both the key block and the client's key pair are wiped on success
// and failure alike.
bool ServerLink::handshake() {
    KeyPair clientKeys = makeKeyPair();
    KeyBlock keyBlock{};
    const bool derived = deriveSessionKeys(serverStaticKey, serverEphemeralKey, sessionNonce, clientKeys, keyBlock);
    if (derived) {
        const PublicKey clientPublic = publicHalf(clientKeys);
        // Has to go out before installChannel: once the peer is keyed, send seals the message, and
        // the server needs this public key to derive its side of the keys.
        transport.send(0, encodeClientKey(clientPublic), true);
        transport.installChannel(0, keyBlock);
    }
    sodium_memzero(keyBlock.data(), keyBlock.size());
    sodium_memzero(clientKeys.data(), clientKeys.size());
    return derived;
}

// Asks for every wanted kind, including those already received; the stored copy stays readable
// until the new one replaces it.
void ServerLink::sendWantedDocuments() {
    for (uint8_t kind : wantedDocuments)
        transport.send(0, encodeDocumentRequest(static_cast<DocumentKind>(kind)), true);
}

LinkStatus ServerLink::sendAccountRequest(AccountRequestKind kind, const AccountRequestInput& input,
                                          bool& requestInFlight) {
    // A refusal returns before replyKeys is touched, so a reply still awaited can be opened. A
    // closed link without an error also answers with the connecting text.
    if (!takes(Call::AccountRequest))
        return {flags.errorText.empty() ? std::string(ConnectingText) : flags.errorText, StatusColour::Bad};

    AccountRequest request;
    request.kind = kind;
    request.sessionNonce = sessionNonce;
    request.username = kind == AccountRequestKind::TokenLogIn ? input.rememberedUsername : input.username;
    if (kind == AccountRequestKind::TokenLogIn)
        request.credential = input.rememberedToken;
    else if (kind == AccountRequestKind::SetNewPassword)
        request.credential = input.newPassword;
    else
        request.credential = input.password;
    // For a reset code the username field may hold an e-mail address, so its text goes out as both
    // username and email, and the e-mail field is ignored.
    request.email = kind == AccountRequestKind::SendResetCode ? input.username : input.email;
    request.clientFlag = 1;
    request.nickname = input.nickname;
    // Keeps at most six characters: "12345678" becomes "123456", and a shorter code passes
    // unchanged.
    request.code = input.code.substr(0, std::min<size_t>(input.code.size(), 6));
    request.termsVersion = input.acceptedTermsVersion;
    request.privacyVersion = input.acceptedPrivacyVersion;

    // Each request gets a fresh pair. It stays in the member after sending because poll needs the
    // private half to open the reply.
    sodium_memzero(replyKeys.data(), replyKeys.size());
    replyKeys = makeKeyPair();
    const PublicKey replyPublic = publicHalf(replyKeys);
    request.replyPublicKey = replyPublic;

    transport.send(0, encodeAccountRequest(request, serverStaticKey), true);
    // Wiped only after encoding, which still reads it. This clears the request's own copy; the
    // buffers behind input belong to the caller.
    wipeString(request.credential);
    requestInFlight = true;
    return {OneMomentText, StatusColour::Dim};
}

// The kind is recorded before the state is checked, so a request made while connecting is sent by
// sendWantedDocuments after the handshake. A repeated call for the same kind sends nothing.
void ServerLink::requestDocument(DocumentKind kind) {
    const uint8_t value = static_cast<uint8_t>(kind);
    if (std::find(wantedDocuments.begin(), wantedDocuments.end(), value) != wantedDocuments.end()) return;
    wantedDocuments.push_back(value);
    if (takes(Call::DocumentRequest)) transport.send(0, encodeDocumentRequest(kind), true);
}

// The pointer refers into the map, whose entries do not move when others are added; poll may
// replace the text behind it.
const ServerDocument* ServerLink::findDocument(DocumentKind kind) const {
    auto found = documents.find(static_cast<uint8_t>(kind));
    return found == documents.end() ? nullptr : &found->second;
}

// Meant to be called repeatedly until it settles. Pending is cleared before the request goes out,
// so the log-in is tried once, and even a retryable error ends the wait. A request already in
// flight only postpones it.
std::optional<LinkStatus> automaticTokenLogIn(ServerLink& link, bool& autoLogInPending, bool& signedIn,
                                              bool& requestInFlight, const AccountRequestInput& input) {
    if (!autoLogInPending) return std::nullopt;
    if (!link.errorText().empty()) {
        autoLogInPending = false;
        signedIn = true;
        return std::nullopt;
    }
    if (link.secured() && !requestInFlight) {
        autoLogInPending = false;
        return link.sendAccountRequest(AccountRequestKind::TokenLogIn, input, requestInFlight);
    }
    return std::nullopt;
}

// A stored document wins over an error, so a page that has loaded stays readable after the
// connection is lost.
std::string documentPageText(const ServerLink& link, DocumentKind kind) {
    if (const ServerDocument* document = link.findDocument(kind)) return document->text;
    if (!link.errorText().empty()) return link.errorText();
    return LoadingText;
}
