// NetServerHost over ENet: a listening host with a table of peers, each optionally keyed, the
// gate in front of ENet's own handshake, and per-slot counts of what each peer has not acknowledged.
#include "net/server_host.h"

#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "net/enet_packets.h"
#include "platform/udp_port.h"

namespace {

// True when a plain socket (one that does not share) can bind the address: no other socket,
// shared or not, holds that port.
bool portIsFree(const ENetAddress& address) {
    ENetSocket probe = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (probe == ENET_SOCKET_NULL) return false;
    const bool bound = enet_socket_bind(probe, &address) == 0;
    enet_socket_destroy(probe);
    return bound;
}

// A port that no socket holds now, of the system's choosing (0 when it gives none). Asked of a
// plain socket: the system passes over every port in use for it, where a shared bind to port 0
// may be given a port that another program's shared sockets hold.
uint16_t unheldPort(ENetAddress address) {
    address.port = 0;
    ENetSocket probe = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (probe == ENET_SOCKET_NULL) return 0;
    ENetAddress bound{};
    const bool chosen = enet_socket_bind(probe, &address) == 0 && enet_socket_get_address(probe, &bound) == 0;
    enet_socket_destroy(probe);
    return chosen ? bound.port : 0;
}

// Times a group asked for any port picks another when a program took the chosen one meanwhile.
constexpr int UnheldPortAttempts = 16;

// The host whose service call is running on this thread: ENet's intercept callback carries no
// pointer of ours, and each host is serviced by one thread at a time.
thread_local NetServerHost* servicingHost = nullptr;

// Slots a burst of connection attempts may not take: when fewer are free, the oldest half-open
// connections make room, so a newcomer always finds one.
constexpr size_t SlotsKeptFree = 8;
constexpr uint32_t ReclaimIntervalMs = 100;
// A half-open slot is never taken back younger than this: a real client's acknowledgement needs
// a round trip, and in a burst the newest slot would otherwise be the first to go. When every
// half-open slot is younger, new attempts are dropped instead, and ENet's client tries again.
constexpr uint32_t HalfOpenMinimumAgeMs = 250;
// One socket receives for every peer of its host, and a thread that is off the processor for a
// few milliseconds meets a backlog of acknowledgements from all of them: ENet's 256 KiB would
// drop some (the system caps what it grants at its own limit).
constexpr int ServerReceiveBufferBytes = 4 << 20;
// Free slots kept inside ENet's walked range above the highest one in use.
constexpr size_t SpareWalkedSlots = 8;

// A packet is freed once ENet has the acknowledgement of its last fragment, or with its peer.
void ENET_CALLBACK OnPacketFreed(ENetPacket* packet) {
    auto* count = static_cast<NetServerHost::SlotCount*>(packet->userData);
    if (!count) return;
    count->queued -= std::min(count->queued, packet->dataLength);
    count->acknowledged += packet->dataLength;
    count->acknowledgedAt = enet_time_get();
}

}  // namespace

// Every datagram passes here before ENet reads it. One whose peer id field is ENet's "no peer
// yet" opens a connection; those are gated, and counted against the free slots.
int interceptDatagram(ENetHost* host, ENetEvent*) {
    NetServerHost* self = servicingHost;
    if (!self || self->host != host) return 0;
    ++self->datagramsReadCount;
    if (host->receivedDataLength < 2) return 0;
    const unsigned field = (static_cast<unsigned>(host->receivedData[0]) << 8) | host->receivedData[1];
    const unsigned peerId =
        field & ~static_cast<unsigned>(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
    if (peerId != ENET_PROTOCOL_MAXIMUM_PEER_ID) return 0;
    if (self->guardConnects) {
        if (self->connectGate && !self->connectGate(host->receivedAddress.host)) return 1;
        if (!self->admitConnect()) return 1;
    }
    // ENet gives a connect the lowest free slot below the walked bound; one more free slot
    // inside it keeps that true for every connect of a burst.
    if (host->peerCount < self->slotCapacity) ++host->peerCount;
    return 0;
}

OutgoingPacket::OutgoingPacket(size_t size) : packet(enet_packet_create(nullptr, size, ENET_PACKET_FLAG_RELIABLE)) {}

OutgoingPacket::~OutgoingPacket() {
    if (packet) enet_packet_destroy(packet);
}

OutgoingPacket& OutgoingPacket::operator=(OutgoingPacket&& other) noexcept {
    if (this != &other) {
        if (packet) enet_packet_destroy(packet);
        packet = other.packet;
        other.packet = nullptr;
    }
    return *this;
}

uint8_t* OutgoingPacket::data() { return packet ? packet->data : nullptr; }

size_t OutgoingPacket::size() const { return packet ? packet->dataLength : 0; }

NetServerHost::~NetServerHost() { close(); }

std::string NetServerHost::listen(const std::string& bindAddress, uint16_t port, size_t maxPeers) {
    ListenOptions options;
    options.maxPeers = maxPeers;
    return listen(bindAddress, port, options);
}

std::string NetServerHost::listen(const std::string& bindAddress, uint16_t port, const ListenOptions& options) {
    close();
    if (!acquireEnetLibrary()) return "The network library could not start";
    holdsLibraryRef = true;
    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    address.port = port;
    if (!bindAddress.empty() && bindAddress != "0.0.0.0" && enet_address_set_host(&address, bindAddress.c_str()) != 0) {
        close();
        return "Couldn't resolve the address " + bindAddress;
    }
    const std::string where = (bindAddress.empty() ? std::string("port ") : bindAddress + ":") + std::to_string(port);
    const size_t slots = std::clamp<size_t>(options.maxPeers, 1, ENET_PROTOCOL_MAXIMUM_PEER_ID);
    if (!options.sharePort) {
        host = enet_host_create(&address, slots, 2, 0, 0);
        if (!host) {
            close();
            return "Couldn't listen on " + where + " (is it in use?)";
        }
    } else {
        // ENet binds its own socket; a shared port must be marked before binding, so the host
        // starts unbound and gets a socket made here, with the options ENet gives its own.
        host = enet_host_create(nullptr, slots, 2, 0, 0);
        if (!host) {
            close();
            return "Couldn't listen on " + where;
        }
        // Asked for any port, the group's first host takes one that no socket holds and claims it
        // as a port it was given: a shared bind to port 0 could land on the port of another
        // server's group (of another program, as with tests running side by side) and take a
        // share of its clients. Someone may take the chosen port in the moment between; then
        // another is chosen.
        const bool anyPort = options.claimPort && address.port == 0;
        ENetSocket socket = ENET_SOCKET_NULL;
        for (int attempt = 1;; ++attempt) {
            socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
            if (socket == ENET_SOCKET_NULL || !ShareUdpPort(static_cast<uintptr_t>(socket))) {
                if (socket != ENET_SOCKET_NULL) enet_socket_destroy(socket);
                close();
                return "Couldn't share " + where + " between network threads on this system";
            }
            ENetAddress at = address;
            if (anyPort) at.port = unheldPort(address);
            const bool claimed = !options.claimPort || (at.port != 0 && portIsFree(at));
            if (claimed && enet_socket_bind(socket, &at) == 0) break;
            enet_socket_destroy(socket);
            if (!anyPort || attempt == UnheldPortAttempts) {
                close();
                return "Couldn't listen on " + where + " (is it in use?)";
            }
        }
        enet_socket_set_option(socket, ENET_SOCKOPT_NONBLOCK, 1);
        enet_socket_set_option(socket, ENET_SOCKOPT_BROADCAST, 1);
        enet_socket_set_option(socket, ENET_SOCKOPT_RCVBUF, ServerReceiveBufferBytes);
        enet_socket_set_option(socket, ENET_SOCKOPT_SNDBUF, ENET_HOST_SEND_BUFFER_SIZE);
        enet_socket_destroy(host->socket);
        host->socket = socket;
        if (enet_socket_get_address(socket, &host->address) < 0) host->address = address;
    }
    host->duplicatePeers = options.slotsPerAddress ? std::min<size_t>(options.slotsPerAddress, slots)
                                                   : static_cast<size_t>(ENET_PROTOCOL_MAXIMUM_PEER_ID);
    if (!options.sharePort) enet_socket_set_option(host->socket, ENET_SOCKOPT_RCVBUF, ServerReceiveBufferBytes);
    // Every connect passes the intercept, gated or not: that is where the walked bound grows.
    host->intercept = interceptDatagram;
    guardConnects = options.guardConnects;
    adaptiveWindow = options.adaptiveWindow;
    slotCapacity = host->peerCount;
    slotCounts = std::make_unique<SlotCount[]>(slotCapacity);
    windows.assign(slotCapacity, SendWindow{});
    halfOpen.assign(slotCapacity, HalfOpen{});
    halfOpenLimitMs = std::max<uint32_t>(options.halfOpenLimitMs, 1);
    freeSlotsEstimate = slotCapacity;
    lastReclaim = enet_time_get();
    fitWalkedSlots();
    return {};
}

uint16_t NetServerHost::port() const { return host ? host->address.port : 0; }

void NetServerHost::setPeerIdSequence(int32_t first, int32_t step) {
    firstPeerId = nextPeerId = std::max(first, 1);
    peerIdStep = std::max(step, 1);
}

void NetServerHost::setConnectGate(ConnectGate gate) { connectGate = std::move(gate); }

bool NetServerHost::admitConnect() {
    if (freeSlotsEstimate > SlotsKeptFree) {
        --freeSlotsEstimate;
        return true;
    }
    const uint32_t now = enet_time_get();
    // A table full of young half-open slots stays full for the rest of this millisecond.
    if (freeSlotsEstimate == 0 && now == lastReclaim) return false;
    reclaimHalfOpenSlots(now, 2 * SlotsKeptFree);
    if (freeSlotsEstimate == 0) return false;  // ENet would find no slot either
    --freeSlotsEstimate;
    return true;
}

// Counts the free slots, gives back those whose handshake ran out of time, and when fewer than
// wantFree are free, the oldest half-open ones of at least HalfOpenMinimumAgeMs. ENet answers a connect with its own reliable
// command and keeps the slot until that is acknowledged or ENet gives up (about 30 s), so
// without this a burst of connects that are never followed up fills the table.
void NetServerHost::reclaimHalfOpenSlots(uint32_t now, size_t wantFree) {
    lastReclaim = now;
    size_t free = slotCapacity - host->peerCount;      // Every slot above the walked bound is free
    std::vector<std::pair<uint32_t, size_t>> waiting;  // (since, slot) of live half-open ones
    for (size_t i = 0; i < host->peerCount; ++i) {
        ENetPeer* peer = &host->peers[i];
        if (peer->state == ENET_PEER_STATE_DISCONNECTED) {
            ++free;
            continue;
        }
        if (peer->state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) continue;
        HalfOpen& h = halfOpen[i];
        if (!h.seen || h.connectId != peer->connectID) h = {peer->connectID, now, true};
        if (now - h.since >= halfOpenLimitMs) {
            enet_peer_reset(peer);
            h.seen = false;
            ++free;
        } else if (wantFree > 0 && now - h.since >= HalfOpenMinimumAgeMs) {
            waiting.emplace_back(h.since, i);
        }
    }
    if (free < wantFree && !waiting.empty()) {
        const size_t evict = std::min(wantFree - free, waiting.size());
        std::partial_sort(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(evict), waiting.end());
        for (size_t k = 0; k < evict; ++k) {
            enet_peer_reset(&host->peers[waiting[k].second]);
            halfOpen[waiting[k].second].seen = false;
            ++free;
        }
    }
    freeSlotsEstimate = free;
}

// ENet walks every slot below host->peerCount on each of its send passes (several per service
// call), in use or not, and with thousands of slots and a few peers that walk was most of a
// network thread's time. The bound is kept just above the highest slot in use: every slot at
// or above it is free, and the intercept raises it for each connect before ENet looks for a slot.
void NetServerHost::fitWalkedSlots() {
    size_t top = host->peerCount;
    while (top > 0 && host->peers[top - 1].state == ENET_PEER_STATE_DISCONNECTED) --top;
    host->peerCount = std::min(slotCapacity, top + SpareWalkedSlots);
}

bool NetServerHost::hasSlotsInUse() const {
    if (!host) return false;
    for (size_t i = 0; i < host->peerCount; ++i)
        if (host->peers[i].state != ENET_PEER_STATE_DISCONNECTED) return true;
    return false;
}

bool NetServerHost::service(NetEvent& event, int timeoutMs) {
    if (!host) return false;
    struct Servicing {
        NetServerHost* previous;
        explicit Servicing(NetServerHost* self) : previous(servicingHost) { servicingHost = self; }
        ~Servicing() { servicingHost = previous; }
    } servicing(this);
    const uint32_t now = enet_time_get();
    if (guardConnects && now - lastReclaim >= ReclaimIntervalMs) reclaimHalfOpenSlots(now, 0);
    fitWalkedSlots();
    ENetEvent raw;
    uint32_t timeout = timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 0;
    for (;;) {
        if (enet_host_service(host, &raw, timeout) < 1) return false;
        timeout = 0;
        if (takeEvent(raw, event)) return true;
    }
}

bool NetServerHost::waitForTraffic(int timeoutMs) {
    if (!host) return false;
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE | ENET_SOCKET_WAIT_INTERRUPT;
    if (enet_socket_wait(host->socket, &condition, static_cast<enet_uint32>(std::max(timeoutMs, 0))) != 0) return false;
    return (condition & ENET_SOCKET_WAIT_RECEIVE) != 0;
}

bool NetServerHost::waitForTraffic(std::span<NetServerHost* const> hosts, int timeoutMs) {
    if (hosts.size() == 1) return hosts[0]->waitForTraffic(timeoutMs);
    std::vector<uintptr_t> sockets;
    sockets.reserve(hosts.size());
    for (NetServerHost* h : hosts)
        if (h->host) sockets.push_back(static_cast<uintptr_t>(h->host->socket));
    if (sockets.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(timeoutMs, 0)));
        return false;
    }
    return WaitForDatagrams(sockets, timeoutMs);
}

bool NetServerHost::nextReceived(NetEvent& event) {
    if (!host) return false;
    ENetEvent raw;
    while (enet_host_check_events(host, &raw) > 0)
        if (takeEvent(raw, event)) return true;
    return false;
}

// Turns one ENet event into ours; false for one that is not passed on (a peer we already
// dropped, a packet the filter refused).
bool NetServerHost::takeEvent(ENetEvent& raw, NetEvent& event) {
    event.data.clear();
    switch (raw.type) {
    case ENET_EVENT_TYPE_CONNECT: {
        const int32_t id = nextPeerId;
        nextPeerId = nextPeerId > INT32_MAX - peerIdStep ? firstPeerId : nextPeerId + peerIdStep;
        setPeerId(raw.peer, id);
        peers[id] = raw.peer;
        channels.erase(id);
        if (defaultTimeout[0] || defaultTimeout[1] || defaultTimeout[2])
            enet_peer_timeout(raw.peer, defaultTimeout[0], defaultTimeout[1], defaultTimeout[2]);
        // ENet's own window is its sending side's alone: the receiver takes whatever fits its
        // reliable sequence windows (tens of MB), so a larger one needs nothing of the client.
        // ENet's throttle would scale it down again whenever a round trip comes back longer
        // than the last few, as each one does while the window grows: it is held at full.
        if (adaptiveWindow) {
            const size_t slot = static_cast<size_t>(raw.peer - host->peers);
            windows[slot].reset();
            raw.peer->windowSize = windows[slot].bytes();
            enet_peer_throttle_configure(raw.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE,
                                         0);
        }
        event.kind = NetEventKind::Connected;
        event.peerId = id;
        return true;
    }
    case ENET_EVENT_TYPE_DISCONNECT: {
        const int32_t id = peerIdOf(raw.peer);
        raw.peer->data = nullptr;
        if (id < 0) return false;  // A peer we already dropped, or one that never connected
        peers.erase(id);
        channels.erase(id);
        event.kind = NetEventKind::Disconnected;
        event.peerId = id;
        return true;
    }
    case ENET_EVENT_TYPE_RECEIVE: {
        const int32_t id = peerIdOf(raw.peer);
        event.kind = NetEventKind::Received;
        event.peerId = id;
        if (id < 0 || !peers.count(id)) {
            enet_packet_destroy(raw.packet);
            return false;
        }
        auto channel = channels.find(id);
        return takeReceivedPacket(raw.packet, channel == channels.end() ? nullptr : channel->second.get(), event.data,
                                  scratch);
    }
    default: return false;
    }
}

void NetServerHost::queueCounted(ENetPeer* peer, ENetPacket* packet) {
    // The packet is freed once ENet has the acknowledgement of its last fragment (or drops it),
    // and its free callback takes its bytes off the slot's count: no walk of the send queue.
    const size_t slot = static_cast<size_t>(peer - host->peers);
    packet->userData = &slotCounts[slot];
    packet->freeCallback = OnPacketFreed;
    slotCounts[slot].queued += packet->dataLength;
    // ENet puts its own 64 KiB back whenever the client states its bandwidth (ENet's client
    // does so a second after it connected).
    if (adaptiveWindow) peer->windowSize = windows[slot].bytes();
    const uint8_t channel = (packet->flags & ENET_PACKET_FLAG_RELIABLE) ? ReliableChannel : UnreliableChannel;
    if (enet_peer_send(peer, channel, packet) != 0) enet_packet_destroy(packet);
}

void NetServerHost::sendPlain(int32_t peerId, std::span<const uint8_t> message, bool reliable) {
    if (message.empty()) return;
    sendUnfiltered(peerId, message, reliable);
}

void NetServerHost::sendUnfiltered(int32_t peerId, std::span<const uint8_t> message, bool reliable) {
    auto peer = peers.find(peerId);
    if (peer == peers.end()) return;
    // Even an empty packet: that is what a misbehaving test peer asks for.
    ENetPacket* packet = enet_packet_create(message.empty() ? nullptr : message.data(), message.size(),
                                            reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (packet) queueCounted(peer->second, packet);
}

void NetServerHost::sendPacket(int32_t peerId, OutgoingPacket& packet) {
    auto peer = peers.find(peerId);
    if (peer == peers.end() || !packet) {
        packet = OutgoingPacket();
        return;
    }
    ENetPacket* raw = packet.packet;
    packet.packet = nullptr;
    queueCounted(peer->second, raw);
}

void NetServerHost::send(int32_t peerId, std::span<const uint8_t> message, bool reliable) {
    if (!peers.count(peerId) || message.empty()) return;
    auto channel = channels.find(peerId);
    if (channel == channels.end()) {
        sendPlain(peerId, message, reliable);
        return;
    }
    sealFrame(*channel->second, message, scratch);
    sendPlain(peerId, scratch, reliable);
}

void NetServerHost::flush() {
    if (host) enet_host_flush(host);
}

void NetServerHost::disconnect(int32_t peerId) {
    auto peer = peers.find(peerId);
    if (peer != peers.end()) enet_peer_disconnect_later(peer->second, 0);
}

void NetServerHost::disconnectNow(int32_t peerId) {
    auto peer = peers.find(peerId);
    if (peer == peers.end()) return;
    peer->second->data = nullptr;
    enet_peer_disconnect_now(peer->second, 0);
    peers.erase(peer);
    channels.erase(peerId);
}

void NetServerHost::setPeerTimeout(int32_t peerId, uint32_t timeoutLimit, uint32_t timeoutMinimumMs,
                                   uint32_t timeoutMaximumMs) {
    auto peer = peers.find(peerId);
    if (peer != peers.end()) enet_peer_timeout(peer->second, timeoutLimit, timeoutMinimumMs, timeoutMaximumMs);
}

void NetServerHost::setDefaultPeerTimeout(uint32_t timeoutLimit, uint32_t timeoutMinimumMs, uint32_t timeoutMaximumMs) {
    defaultTimeout[0] = timeoutLimit;
    defaultTimeout[1] = timeoutMinimumMs;
    defaultTimeout[2] = timeoutMaximumMs;
}

void NetServerHost::installChannel(int32_t peerId, std::span<const uint8_t, 64> keyBlock) {
    if (!peers.count(peerId)) return;
    auto state = std::make_unique<ChannelState>();
    installServerKeys(*state, keyBlock);
    channels[peerId] = std::move(state);
}

void NetServerHost::removeChannel(int32_t peerId) { channels.erase(peerId); }

size_t NetServerHost::queuedBytes(int32_t peerId) const {
    auto peer = peers.find(peerId);
    if (peer == peers.end()) return 0;
    return slotCounts[static_cast<size_t>(peer->second - host->peers)].queued;
}

void NetServerHost::refreshWindow(int32_t peerId) {
    auto found = peers.find(peerId);
    if (!adaptiveWindow || found == peers.end()) return;
    ENetPeer* peer = found->second;
    const size_t slot = static_cast<size_t>(peer - host->peers);
    windows[slot].update(slotCounts[slot].acknowledged, slotCounts[slot].acknowledgedAt, peer->packetsLost,
                         peer->roundTripTime);
    peer->windowSize = windows[slot].bytes();
}

size_t NetServerHost::windowBytes(int32_t peerId) const {
    auto found = peers.find(peerId);
    if (found == peers.end()) return 0;
    return adaptiveWindow ? windows[static_cast<size_t>(found->second - host->peers)].bytes()
                          : found->second->windowSize;
}

bool NetServerHost::allSent(int32_t peerId) const {
    auto found = peers.find(peerId);
    if (found == peers.end()) return true;
    ENetPeer* peer = found->second;
#if ENET_VERSION >= ENET_VERSION_CREATE(1, 3, 18)
    // Later versions keep reliable sends in a list of their own.
    if (!enet_list_empty(&peer->outgoingSendReliableCommands)) return false;
#endif
    return enet_list_empty(&peer->outgoingCommands);
}

std::string NetServerHost::peerAddress(int32_t peerId) const {
    auto peer = peers.find(peerId);
    if (peer == peers.end()) return {};
    char text[64] = {};
    if (enet_address_get_host_ip(&peer->second->address, text, sizeof text) != 0) return {};
    return std::string(text) + ":" + std::to_string(peer->second->address.port);
}

uint32_t NetServerHost::peerHost(int32_t peerId) const {
    auto peer = peers.find(peerId);
    return peer == peers.end() ? 0 : peer->second->address.host;
}

void NetServerHost::close() {
    if (host) {
        // Every slot in use, not only the peers in the table: a client whose connect is still
        // in ENet's handshake already believes it is connected, and is told as well.
        for (size_t i = 0; i < host->peerCount; ++i) {
            ENetPeer* peer = &host->peers[i];
            if (peer->state == ENET_PEER_STATE_DISCONNECTED) continue;
            peer->data = nullptr;
            enet_peer_disconnect_now(peer, 0);
        }
        enet_host_flush(host);
        host->peerCount = slotCapacity;
        enet_host_destroy(host);  // Frees the queued packets, whose callbacks still count into slotCounts
        host = nullptr;
    }
    slotCounts.reset();
    windows.clear();
    halfOpen.clear();
    peers.clear();
    channels.clear();
    nextPeerId = firstPeerId;
    if (holdsLibraryRef) {
        releaseEnetLibrary();
        holdsLibraryRef = false;
    }
}
