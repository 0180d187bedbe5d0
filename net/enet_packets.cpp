// Taking received packets through the receive filter, and queueing outgoing ones, on ENet.
#include "net/enet_packets.h"

#include <enet/enet.h>

#include "net/packet_filter.h"

// Moves messages between ENet packets and byte buffers, and keeps a peer's id in its user data
// pointer. The stored value is id + 1, so id 0 is stored as 1 and a null pointer reads back as -1.
int32_t peerIdOf(const ENetPeer* peer) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(peer->data)) - 1; }

void setPeerId(ENetPeer* peer, int32_t id) { peer->data = reinterpret_cast<void*>(static_cast<intptr_t>(id) + 1); }

bool takeReceivedPacket(_ENetPacket* packet, ChannelState* channel, std::vector<uint8_t>& data,
                        std::vector<uint8_t>& scratch) {
    data.assign(packet->data, packet->data + packet->dataLength);
    // The bytes were copied first because this frees them.
    enet_packet_destroy(packet);
    return filterReceivedPacket(channel, data, scratch);
}

void queuePacket(_ENetPeer* peer, std::span<const uint8_t> message, bool reliable) {
    const uint32_t flags = reliable ? ENET_PACKET_FLAG_RELIABLE : 0;
    ENetPacket* packet = enet_packet_create(message.empty() ? nullptr : message.data(), message.size(), flags);
    if (!packet) return;
    // ENet owns the packet only after a successful send.
    if (enet_peer_send(peer, reliable ? ReliableChannel : UnreliableChannel, packet) != 0) enet_packet_destroy(packet);
}
