// NetServerHost: the server side of the transport: an ENet host that listens on an address and
// serves many peers, with the same event records, packet filter and per-peer sealing as NetHost.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/net_host.h"

// A listening ENet host for vantor-server and for scripted test peers. Peer ids are handed out
// from 1 upwards in the order of Connected events and never reused during the host's life.
class NetServerHost {
public:
    NetServerHost() = default;
    ~NetServerHost();
    NetServerHost(const NetServerHost&) = delete;
    NetServerHost& operator=(const NetServerHost&) = delete;

    // Binds bindAddress ("" or "0.0.0.0" for every interface, else a name or IPv4 address) and
    // port (0 picks a free one) and starts listening for up to maxPeers peers with 2 channels.
    // Empty on success, else one sentence saying what failed.
    std::string listen(const std::string& bindAddress, uint16_t port, size_t maxPeers = 256);
    // The bound port (the real one when 0 was asked for); 0 when not listening.
    uint16_t port() const;
    // As NetHost::service, for any peer: Connected, Disconnected (by either side or a time-out)
    // and Received, with the same filter (a keyed peer delivers only opened sealed frames and
    // the plain update messages 60..64; an unkeyed one everything but 127; empty packets never).
    bool service(NetEvent& event, int timeoutMs);
    // As NetHost::send: sealed when the peer is keyed; nothing for unknown peers or empty messages.
    void send(int32_t peerId, std::span<const uint8_t> message, bool reliable);
    // Sends the message in the clear even when the peer is keyed (the update messages 60..64).
    void sendPlain(int32_t peerId, std::span<const uint8_t> message, bool reliable);
    // Sends the bytes exactly as given, even an empty packet: for test peers that misbehave on purpose.
    void sendUnfiltered(int32_t peerId, std::span<const uint8_t> message, bool reliable);
    // Pushes queued commands out now.
    void flush();
    // Asks the peer to disconnect after its queued packets went out; its Disconnected event follows.
    void disconnect(int32_t peerId);
    // Drops the peer at once without an event; its id and channel state are forgotten.
    void disconnectNow(int32_t peerId);
    // Sets ENet's time-out for one peer (see enet_peer_timeout; 0 keeps ENet's default for a value).
    void setPeerTimeout(int32_t peerId, uint32_t timeoutLimit, uint32_t timeoutMinimumMs, uint32_t timeoutMaximumMs);
    // Sets the time-out that every peer gets on its Connected event (same arguments as above).
    void setDefaultPeerTimeout(uint32_t timeoutLimit, uint32_t timeoutMinimumMs, uint32_t timeoutMaximumMs);
    // Keys peerId with the server's view of a key block: bytes 32..63 send, bytes 0..31 receive.
    void installChannel(int32_t peerId, std::span<const uint8_t, 64> keyBlock);
    // Forgets (and wipes) the peer's channel state; it is plain again.
    void removeChannel(int32_t peerId);
    bool isConnected(int32_t peerId) const { return peers.count(peerId) != 0; }  // Peer is in the table
    bool isKeyed(int32_t peerId) const { return channels.count(peerId) != 0; }   // Peer has a ChannelState
    size_t peerCount() const { return peers.size(); }                            // Connected peers
    // Bytes handed to the peer and not yet acknowledged: data waiting to be sent plus reliable
    // data in transit. 0 for unknown peers. Walks the peer's outgoing queue, so cheap while it is short.
    size_t queuedBytes(int32_t peerId) const;
    // The peer's address as "a.b.c.d:port"; empty for unknown peers.
    std::string peerAddress(int32_t peerId) const;
    // Disconnects every peer at once, destroys the host, releases the library. Idempotent.
    void close();

private:
    _ENetHost* host = nullptr;
    std::map<int32_t, _ENetPeer*> peers;
    std::map<int32_t, std::unique_ptr<ChannelState>> channels;
    std::vector<uint8_t> scratch;
    int32_t nextPeerId = 1;
    bool holdsLibraryRef = false;
    uint32_t defaultTimeout[3] = {0, 0, 0};
};
