// ScriptedPeer: a loopback server whose behaviour a test scripts: what it sends on connect, how it
// answers messages, when it disconnects; optionally a complete account-link server (hello, keys, replies).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/messages.h"
#include "net/server_host.h"

// A scripted server on 127.0.0.1 and a free port. Single-threaded: the test calls pump() (or
// pumpUntil) between its own client's steps. Every behaviour is a plain member the test sets.
class ScriptedPeer {
public:
    using MessageHandler = std::function<void(ScriptedPeer& peer, int32_t peerId, const std::vector<uint8_t>& message)>;
    using PeerHandler = std::function<void(ScriptedPeer& peer, int32_t peerId)>;
    using AccountHandler = std::function<std::optional<AccountReply>(const AccountRequest& request)>;

    // Plain behaviour.
    std::vector<std::vector<uint8_t>> greeting;  // Sent in order, in the clear, to every peer on connect
    PeerHandler onConnect;                       // After the greeting
    PeerHandler onDisconnect;
    MessageHandler onMessage;  // Every delivered message not consumed by the account server below

    // Account-server behaviour, off until enableAccountServer.
    bool accountServer = false;
    KeyPair staticKeys{};   // The server's long-term key pair
    bool sendHello = true;  // False: connect and then stay silent
    uint16_t helloVersion = ProtocolVersion;
    std::optional<std::array<uint8_t, 32>> helloStaticKeyOverride;  // Announce another key than staticKeys'
    AccountHandler onAccountRequest;  // nullopt: no answer; else sealed to the request's reply key
    bool sealEveryReply = false;      // False: a reply neither ok, banned nor awaiting goes out as a plain refusal
    std::map<uint8_t, ServerDocument> documentsByKind;  // Answers to DocumentRequest; unknown kinds unanswered

    // What happened, in order.
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> received;  // Every delivered message (opened)
    std::vector<AccountRequest> accountRequests;                     // Every opened account request
    std::vector<uint8_t> documentRequests;                           // Kind bytes, in order
    std::vector<int32_t> connectedPeers;                             // Currently connected
    int connects = 0;
    int disconnects = 0;
    NetServerHost host;

    // Listens on 127.0.0.1 with a free port; empty on success, else why not.
    std::string start();
    uint16_t port() const { return host.port(); }
    // Makes this peer an account-link server with the given static key pair (fresh ephemeral key
    // and nonce per connection).
    void enableAccountServer(const KeyPair& serverStaticKeys);
    // Handles every pending event (waiting at most timeoutMs for the first one), then flushes.
    void pump(int timeoutMs = 0);
    void send(int32_t peerId, const std::vector<uint8_t>& message);       // Reliable; sealed when keyed
    void sendPlain(int32_t peerId, const std::vector<uint8_t>& message);  // Reliable, in the clear
    // Account server: a hello with a fresh ephemeral key and nonce (sealed when the peer is keyed,
    // so a keyed client runs the handshake again); the ClientKey that answers it re-keys the peer.
    void sendNewHello(int32_t peerId);
    void disconnect(int32_t peerId);  // Graceful; the client sees Disconnected
    void disconnectAll();
    // The most recent connected peer id, or -1.
    int32_t lastPeer() const { return connectedPeers.empty() ? -1 : connectedPeers.back(); }

private:
    struct Session {
        KeyPair ephemeral{};
        std::array<uint8_t, 16> nonce{};
    };
    void handleAccountMessage(int32_t peerId, const std::vector<uint8_t>& message);
    std::map<int32_t, Session> sessions;
    NetEvent event;
};

// Alternates step() (the client's work) and peer.pump(1) until done() holds or maxMilliseconds of
// wall time pass; true when done() held. For loopback round trips only: time-outs of the code under
// test are driven with a ManualClock, not by waiting here.
bool pumpUntil(ScriptedPeer& peer, const std::function<void()>& step, const std::function<bool()>& done,
               int maxMilliseconds = 5000);
