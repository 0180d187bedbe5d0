// NetServerHost over ENet: a listening host with a table of peers, each optionally keyed.
#include "net/server_host.h"

#include <enet/enet.h>

#include "net/enet_packets.h"

namespace {

int32_t peerIdOf(const ENetPeer* peer) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(peer->data)) - 1; }

}  // namespace

NetServerHost::~NetServerHost() { close(); }

std::string NetServerHost::listen(const std::string& bindAddress, uint16_t port, size_t maxPeers) {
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
    host = enet_host_create(&address, maxPeers, 2, 0, 0);
    if (!host) {
        close();
        return "Couldn't listen on " + (bindAddress.empty() ? std::string("port ") : bindAddress + ":") +
               std::to_string(port) + " (is it in use?)";
    }
    return {};
}

uint16_t NetServerHost::port() const { return host ? host->address.port : 0; }

bool NetServerHost::service(NetEvent& event, int timeoutMs) {
    if (!host) return false;
    ENetEvent raw;
    uint32_t timeout = timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 0;
    for (;;) {
        if (enet_host_service(host, &raw, timeout) < 1) return false;
        timeout = 0;
        event.data.clear();
        switch (raw.type) {
        case ENET_EVENT_TYPE_CONNECT: {
            const int32_t id = nextPeerId++;
            raw.peer->data = reinterpret_cast<void*>(static_cast<intptr_t>(id) + 1);
            peers[id] = raw.peer;
            channels.erase(id);
            if (defaultTimeout[0] || defaultTimeout[1] || defaultTimeout[2])
                enet_peer_timeout(raw.peer, defaultTimeout[0], defaultTimeout[1], defaultTimeout[2]);
            event.kind = NetEventKind::Connected;
            event.peerId = id;
            return true;
        }
        case ENET_EVENT_TYPE_DISCONNECT: {
            const int32_t id = peerIdOf(raw.peer);
            raw.peer->data = nullptr;
            if (id < 0) continue;  // A peer we already dropped, or one that never connected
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
                continue;
            }
            auto channel = channels.find(id);
            if (takeReceivedPacket(raw.packet, channel == channels.end() ? nullptr : channel->second.get(), event.data,
                                   scratch))
                return true;
            continue;
        }
        default: return false;
        }
    }
}

void NetServerHost::sendPlain(int32_t peerId, std::span<const uint8_t> message, bool reliable) {
    auto peer = peers.find(peerId);
    if (peer == peers.end() || message.empty()) return;
    queuePacket(peer->second, message, reliable);
}

void NetServerHost::sendUnfiltered(int32_t peerId, std::span<const uint8_t> message, bool reliable) {
    auto peer = peers.find(peerId);
    if (peer == peers.end()) return;
    queuePacket(peer->second, message, reliable);  // even an empty one: that is the point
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
    const ENetPeer* p = peer->second;
    // reliableDataInTransit is the sum over sentReliableCommands (ENet moves a timed-out command
    // back to outgoingCommands and subtracts it), so the two together count every byte once.
    size_t bytes = p->reliableDataInTransit;
    for (const ENetListNode* node = p->outgoingCommands.sentinel.next; node != &p->outgoingCommands.sentinel;
         node = node->next) {
        const auto* command = reinterpret_cast<const ENetOutgoingCommand*>(node);
        if (command->packet) bytes += command->fragmentLength;
    }
    return bytes;
}

std::string NetServerHost::peerAddress(int32_t peerId) const {
    auto peer = peers.find(peerId);
    if (peer == peers.end()) return {};
    char text[64] = {};
    if (enet_address_get_host_ip(&peer->second->address, text, sizeof text) != 0) return {};
    return std::string(text) + ":" + std::to_string(peer->second->address.port);
}

void NetServerHost::close() {
    if (host) {
        for (auto& [id, peer] : peers) {
            peer->data = nullptr;
            enet_peer_disconnect_now(peer, 0);
        }
        enet_host_flush(host);
        enet_host_destroy(host);
        host = nullptr;
    }
    peers.clear();
    channels.clear();
    nextPeerId = 1;
    if (holdsLibraryRef) {
        releaseEnetLibrary();
        holdsLibraryRef = false;
    }
}
