// NetHost: the launcher's ENet client (one host, one peer, two channels) and its events.
// Builds on ENet and on the secure channel, through which a keyed peer's traffic is sealed and opened.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/secure_channel.h"

struct _ENetHost;
struct _ENetPeer;

enum class NetEventKind : uint8_t { Connected = 0, Disconnected = 1, Received = 2 };

// One event from NetHost::service / NetServerHost::service; reused from call to call.
struct NetEvent {
    NetEventKind kind = NetEventKind::Connected;
    int32_t peerId = 0;
    std::vector<uint8_t> data;  // Emptied at every event; for Received the message (opened if it came sealed)
};

// Number of host objects (NetHost and NetServerHost) holding a reference on the ENet library.
// The first reference starts the library, releasing the last one stops it.
extern int enetUsers;

// Takes a reference on the ENet library; false (and no reference) when it cannot start.
bool acquireEnetLibrary();
// Gives back a reference taken by acquireEnetLibrary.
void releaseEnetLibrary();

// Resolves hostName (a name or a numeric IPv4 address) for ENet, into an address in network byte
// order. When it cannot be resolved and it is exactly defaultHost, fallbackIpv4 is used instead.
bool resolveServerHost(const std::string& hostName, const std::string& defaultHost, const std::string& fallbackIpv4,
                       uint32_t& address);

// The account link's and the updater's transport: an ENet client with room for one peer (id 0).
// Not copyable. Every call is non-blocking when given timeout 0; nothing throws.
class NetHost {
public:
    NetHost() = default;
    ~NetHost();
    NetHost(const NetHost&) = delete;
    NetHost& operator=(const NetHost&) = delete;

    // Starts a connection to hostName (name or numeric IPv4) and port; true when started.
    // The outcome arrives later as a Connected or Disconnected event. An unresolvable default
    // server host name falls back to the built-in IPv4 address.
    bool connect(const std::string& hostName, uint16_t port);
    // Fills event with the next event and returns true; false when there is none or no host.
    // Drops empty packets, and filters by channel state: a keyed peer delivers only opened
    // sealed frames and the plain update messages 60..64, an unkeyed one everything but 127.
    bool service(NetEvent& event, int timeoutMs);
    // Queues message for peerId (sealed when the peer is keyed); nothing happens when the peer
    // is not connected or the message is empty. Reliable goes on channel 0, otherwise channel 1.
    void send(int32_t peerId, std::span<const uint8_t> message, bool reliable);
    // Pushes queued commands out now.
    void flush();
    // Disconnects at once, destroys the host, wipes channel states, releases the library. Idempotent.
    void close();
    // Keys peerId with the client's view of a 64-byte key block (bytes 0..31 send, 32..63 receive),
    // replacing and wiping any previous state.
    void installChannel(int32_t peerId, std::span<const uint8_t, 64> keyBlock);

    // The local IPv4 address the next connect sends from; empty (the default) lets the system
    // choose. Loopback tests use it to speak from several addresses of 127.0.0.0/8.
    std::string localAddress;

    bool hasHost() const { return host != nullptr; }  // A host exists (Starting, Connected or Down)
    bool isConnected(int32_t peerId) const { return peers.count(peerId) != 0; }  // Peer has had its Connected event
    bool isKeyed(int32_t peerId) const { return channels.count(peerId) != 0; }   // Peer has a ChannelState
    bool holdsLibrary() const { return holdsLibraryRef; }                        // This instance counts in enetUsers

private:
    _ENetHost* host = nullptr;
    std::map<int32_t, _ENetPeer*> peers;
    std::map<int32_t, std::unique_ptr<ChannelState>> channels;  // Wiped by ChannelState's destructor
    std::vector<uint8_t> scratch;                               // Output of sealing and opening, reused
    bool holdsLibraryRef = false;
};
