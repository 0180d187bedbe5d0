// ScriptedPeer: the loopback server of the network tests, on NetServerHost and the server half.
#include "tests/support/scripted_peer.h"

#include <algorithm>

#include <sodium.h>

#include "platform/clock.h"

// Runs a loopback server on the test's own thread: events are handled only while pump runs, and
// each one updates the public records before its callback is called. With the account server on, a
// new connection gets a hello whose ephemeral key and nonce are kept in sessions. The client's key
// message is combined with them to install the channel, and account and document requests are
// answered only once the peer is keyed. Call enableAccountServer before clients connect, since
// pump sends the hello on connect.
std::string ScriptedPeer::start() { return host.listen("127.0.0.1", 0, 16); }

void ScriptedPeer::enableAccountServer(const KeyPair& serverStaticKeys) {
    accountServer = true;
    staticKeys = serverStaticKeys;
}

void ScriptedPeer::pump(int timeoutMs) {
    int wait = timeoutMs;
    while (host.service(event, wait)) {
        wait = 0;
        const int32_t id = event.peerId;
        switch (event.kind) {
        case NetEventKind::Connected: {
            ++connects;
            connectedPeers.push_back(id);
            for (const auto& message : greeting) host.sendPlain(id, message, true);
            if (accountServer && sendHello) sendNewHello(id);
            if (onConnect) onConnect(*this, id);
            break;
        }
        case NetEventKind::Disconnected:
            ++disconnects;
            connectedPeers.erase(std::remove(connectedPeers.begin(), connectedPeers.end(), id), connectedPeers.end());
            sessions.erase(id);
            if (onDisconnect) onDisconnect(*this, id);
            break;
        case NetEventKind::Received: {
            // A copy, because event is a member that a handler calling pump again would overwrite.
            std::vector<uint8_t> message = event.data;
            received.emplace_back(id, message);
            if (accountServer)
                handleAccountMessage(id, message);
            else if (onMessage)
                onMessage(*this, id, message);
            break;
        }
        }
    }
    host.flush();
}

void ScriptedPeer::sendNewHello(int32_t peerId) {
    Session session;
    session.ephemeral = makeKeyPair();
    randombytes_buf(session.nonce.data(), session.nonce.size());
    ServerHello hello;
    hello.protocolVersion = helloVersion;
    // The override changes only the announced key; deriving session keys and opening requests
    // still use staticKeys.
    hello.serverStaticKey = helloStaticKeyOverride ? *helloStaticKeyOverride : publicHalf(staticKeys);
    hello.sessionNonce = session.nonce;
    hello.serverEphemeralKey = publicHalf(session.ephemeral);
    hello.serverText = "Welcome";
    // Replaces the session of an earlier hello, so a late ClientKey for that one is combined with
    // the new key and nonce.
    sessions[peerId] = session;
    host.send(peerId, encodeServerHello(hello), true);
}

// A recognised message that fails to decode is dropped without an answer, while a ClientKey
// without a session, or a request from an unkeyed peer, falls through to onMessage.
void ScriptedPeer::handleAccountMessage(int32_t peerId, const std::vector<uint8_t>& message) {
    const uint8_t type = message[0];
    auto session = sessions.find(peerId);
    if (type == static_cast<uint8_t>(MessageType::ClientKey) && session != sessions.end()) {
        std::array<uint8_t, 32> clientKey{};
        KeyBlock block{};
        if (decodeClientKey(message, clientKey) &&
            deriveServerSessionKeys(staticKeys, session->second.ephemeral, session->second.nonce, clientKey, block))
            host.installChannel(peerId, block);
        sodium_memzero(block.data(), block.size());
        return;
    }
    if (type == static_cast<uint8_t>(MessageType::AccountRequest) && host.isKeyed(peerId)) {
        AccountRequest request;
        if (!decodeAccountRequest(message, staticKeys, request)) return;
        // Recorded before the handler runs, so requests left unanswered are counted too.
        accountRequests.push_back(request);
        if (!onAccountRequest) return;
        std::optional<AccountReply> reply = onAccountRequest(request);
        if (!reply) return;
        if (!sealEveryReply && !reply->ok && !reply->banned && !reply->awaitingVerification)
            host.send(peerId, encodeAccountRefusal(reply->message, reply->extraWordOuter), true);
        else
            host.send(peerId, encodeAccountReply(*reply, request.replyPublicKey), true);
        return;
    }
    if (type == static_cast<uint8_t>(MessageType::DocumentRequest) && host.isKeyed(peerId)) {
        uint8_t kind = 0;
        if (!decodeDocumentRequest(message, kind)) return;
        documentRequests.push_back(kind);
        auto document = documentsByKind.find(kind);
        if (document != documentsByKind.end()) host.send(peerId, encodeDocumentMessage(document->second), true);
        return;
    }
    if (onMessage) onMessage(*this, peerId, message);
}

void ScriptedPeer::send(int32_t peerId, const std::vector<uint8_t>& message) { host.send(peerId, message, true); }

void ScriptedPeer::sendPlain(int32_t peerId, const std::vector<uint8_t>& message) {
    host.sendPlain(peerId, message, true);
}

void ScriptedPeer::disconnect(int32_t peerId) {
    host.disconnect(peerId);
    host.flush();
}

// Ids leave connectedPeers only when pump handles the Disconnected event, so the list still names
// these peers on return.
void ScriptedPeer::disconnectAll() {
    for (int32_t id : connectedPeers) host.disconnect(id);
    host.flush();
}

bool pumpUntil(ScriptedPeer& peer, const std::function<void()>& step, const std::function<bool()>& done,
               int maxMilliseconds) {
    // Dividing by 1000.0 keeps fractions: 1500 gives 1.5 seconds, not 1.
    const double deadline = MonotonicSeconds() + maxMilliseconds / 1000.0;
    while (MonotonicSeconds() < deadline) {
        if (step) step();
        peer.pump(1);
        if (done()) return true;
    }
    // With a limit of zero the loop may never run, and this check alone decides the result.
    return done();
}
