// NetServerHost: the server side of the transport: an ENet host that listens on an address and
// serves many peers, with the same event records, packet filter and per-peer sealing as NetHost.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/net_host.h"
#include "net/send_window.h"

struct _ENetEvent;
struct _ENetPacket;

// A reliable packet built in place: the caller writes its bytes straight into data(), then hands
// it to NetServerHost::sendPacket. Freed unsent when it goes out of scope. Move-only.
class OutgoingPacket {
public:
    OutgoingPacket() = default;
    explicit OutgoingPacket(size_t size);  // Empty (false) when ENet cannot allocate it
    ~OutgoingPacket();
    OutgoingPacket(OutgoingPacket&& other) noexcept : packet(other.packet) { other.packet = nullptr; }
    OutgoingPacket& operator=(OutgoingPacket&& other) noexcept;
    OutgoingPacket(const OutgoingPacket&) = delete;
    OutgoingPacket& operator=(const OutgoingPacket&) = delete;

    explicit operator bool() const { return packet != nullptr; }
    uint8_t* data();
    size_t size() const;

private:
    friend class NetServerHost;
    _ENetPacket* packet = nullptr;
};

// How a listening host is set up.
struct ListenOptions {
    size_t maxPeers = 256;  // ENet peer slots (at most 4095), half-open connections included
    // Bind with a shared port, so that several hosts (one per network thread) listen on the same
    // address and port and the system keeps each client on one of them.
    bool sharePort = false;
    // With sharePort: first make sure no other socket holds the port, so a second server started
    // on a port that is in use fails as it would without sharing, rather than silently taking a
    // share of the first one's clients. Set for the first host of a group only.
    bool claimPort = false;
    size_t slotsPerAddress = 0;  // Slots one IPv4 address may hold in this host, handshakes included; 0: no cap
    // A slot whose ENet connect is still unacknowledged after this long is given back.
    uint32_t halfOpenLimitMs = 2000;
    // Look at datagrams before ENet does (the connect gate and the half-open reclaim). Off only
    // to measure what looking costs.
    bool guardConnects = true;
    // Each peer's window (the bytes it may have sent and not yet acknowledged) follows what its
    // acknowledgements show (SendWindow), in place of ENet's fixed 64 KiB scaled by its throttle;
    // refreshWindow takes the peer's latest figures. Off: ENet's own.
    bool adaptiveWindow = false;
};

// A listening ENet host for vantor-server and for scripted test peers. Peer ids are handed out
// in the order of Connected events (1, 2, 3... unless setPeerIdSequence says otherwise) and never
// reused during the host's life.
class NetServerHost {
public:
    // Called with the sender's IPv4 address (network byte order) for every datagram that opens a
    // connection, before ENet gives it a slot; false drops the datagram.
    using ConnectGate = std::function<bool(uint32_t address)>;

    NetServerHost() = default;
    ~NetServerHost();
    NetServerHost(const NetServerHost&) = delete;
    NetServerHost& operator=(const NetServerHost&) = delete;

    // Binds bindAddress ("" or "0.0.0.0" for every interface, else a name or IPv4 address) and
    // port (0 picks a free one) and starts listening with 2 channels. Empty on success, else one
    // sentence saying what failed.
    std::string listen(const std::string& bindAddress, uint16_t port, const ListenOptions& options);
    std::string listen(const std::string& bindAddress, uint16_t port, size_t maxPeers = 256);
    // The bound port (the real one when 0 was asked for); 0 when not listening.
    uint16_t port() const;
    // Ids first, first + step, first + 2 step...: hosts that serve one port together hand out
    // ids that never meet. Call before the first Connected event.
    void setPeerIdSequence(int32_t first, int32_t step);
    // Sets (or, with an empty function, removes) the gate for datagrams that open connections.
    void setConnectGate(ConnectGate gate);
    // As NetHost::service, for any peer: Connected, Disconnected (by either side or a time-out)
    // and Received, with the same filter (a keyed peer delivers only opened sealed frames and
    // the plain update messages 60..64; an unkeyed one everything but 127; empty packets never).
    // Also gives back the slots of connections that never finished ENet's own handshake.
    bool service(NetEvent& event, int timeoutMs);
    // Waits up to timeoutMs until a datagram is waiting to be read (true) or the time is up or a
    // signal came (false), without reading or sending anything.
    bool waitForTraffic(int timeoutMs);
    // The same for several hosts: true once any of them has a datagram waiting.
    static bool waitForTraffic(std::span<NetServerHost* const> hosts, int timeoutMs);
    // The next event of those the last service call already read, without sending or reading
    // the socket again (so without ENet's walk over the peer slots); false when none is left.
    bool nextReceived(NetEvent& event);
    // Datagrams the host has read so far (each service call reads at most ReceiveBatch).
    uint64_t datagramsRead() const { return datagramsReadCount; }
    static constexpr uint64_t ReceiveBatch = 256;  // ENet's own limit per service call
    // As NetHost::send: sealed when the peer is keyed; nothing for unknown peers or empty messages.
    void send(int32_t peerId, std::span<const uint8_t> message, bool reliable);
    // Sends the message in the clear even when the peer is keyed (the update messages 60..64).
    void sendPlain(int32_t peerId, std::span<const uint8_t> message, bool reliable);
    // Queues a packet built in place, in the clear and reliable; it is used up either way.
    void sendPacket(int32_t peerId, OutgoingPacket& packet);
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
    // Some ENet slot is in use: a peer, or a connection still in ENet's handshake or closing.
    bool hasSlotsInUse() const;
    // Bytes handed to the peer and not yet acknowledged: every packet queued for it until ENet
    // has the acknowledgement of its last fragment. 0 for unknown peers. Constant time.
    size_t queuedBytes(int32_t peerId) const;
    // Every packet queued for the peer has gone out at least once: what queuedBytes still counts
    // waits only for acknowledgements. True for unknown peers. Constant time.
    bool allSent(int32_t peerId) const;
    // With adaptiveWindow: takes the peer's acknowledgements and round trip since the last call
    // into its window. Constant time; call it while the peer has something to send.
    void refreshWindow(int32_t peerId);
    // Bytes the peer may have in flight now: its window (ENet's own without adaptiveWindow).
    size_t windowBytes(int32_t peerId) const;
    // The peer's address as "a.b.c.d:port"; empty for unknown peers.
    std::string peerAddress(int32_t peerId) const;
    // The peer's IPv4 address in network byte order; 0 for unknown peers.
    uint32_t peerHost(int32_t peerId) const;
    // Disconnects every peer at once, destroys the host, releases the library. Idempotent.
    void close();

    // What each ENet slot's packets count into as they are queued and freed.
    struct SlotCount {
        size_t queued = 0;
        uint64_t acknowledged = 0;
        uint32_t acknowledgedAt = 0;  // ENet's clock at the last of them, in ms
    };

private:
    friend int interceptDatagram(_ENetHost* host, _ENetEvent* event);
    bool admitConnect();
    void fitWalkedSlots();
    bool takeEvent(_ENetEvent& raw, NetEvent& event);
    void reclaimHalfOpenSlots(uint32_t now, size_t wantFree);
    void queueCounted(_ENetPeer* peer, _ENetPacket* packet);

    _ENetHost* host = nullptr;
    std::map<int32_t, _ENetPeer*> peers;
    std::map<int32_t, std::unique_ptr<ChannelState>> channels;
    std::vector<uint8_t> scratch;
    int32_t firstPeerId = 1, peerIdStep = 1, nextPeerId = 1;
    bool holdsLibraryRef = false;
    uint32_t defaultTimeout[3] = {0, 0, 0};
    bool adaptiveWindow = false;
    uint64_t datagramsReadCount = 0;
    size_t slotCapacity = 0;  // ENet slots allocated; host->peerCount is the walked bound below it
    bool guardConnects = true;
    ConnectGate connectGate;
    // Per ENet slot: bytes of packets queued and not yet acknowledged, and of those acknowledged
    // since the peer connected (the packets point here), its window, and when a connection still
    // in ENet's handshake was first seen in it.
    std::unique_ptr<SlotCount[]> slotCounts;
    std::vector<SendWindow> windows;
    struct HalfOpen {
        uint32_t connectId = 0, since = 0;
        bool seen = false;
    };
    std::vector<HalfOpen> halfOpen;
    uint32_t halfOpenLimitMs = 2000;
    uint32_t lastReclaim = 0;
    size_t freeSlotsEstimate = 0;  // Lower bound on free slots since the last count
};
