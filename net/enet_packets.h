// What both hosts do the same way on an ENet peer: the peer id kept in its user data, the named
// channels, taking a received packet through the receive filter, and queueing an outgoing one.
// Shared by NetHost and NetServerHost only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "net/secure_channel.h"

struct _ENetPacket;
struct _ENetPeer;

// Reliable messages travel on channel 0, unreliable ones on channel 1.
inline constexpr uint8_t ReliableChannel = 0;
inline constexpr uint8_t UnreliableChannel = 1;

// The peer id kept in the peer's user data word, as id + 1 so that 0 stands for none; -1 for none.
int32_t peerIdOf(const _ENetPeer* peer);
void setPeerId(_ENetPeer* peer, int32_t id);

// Copies the packet into data, frees it, and applies filterReceivedPacket with the peer's channel
// state (nullptr when the peer has none). True when data is to be delivered.
bool takeReceivedPacket(_ENetPacket* packet, ChannelState* channel, std::vector<uint8_t>& data,
                        std::vector<uint8_t>& scratch);

// Queues message as it is: reliable ones on ReliableChannel, unreliable ones on UnreliableChannel. A packet
// ENet cannot create or will not take is dropped (and freed).
void queuePacket(_ENetPeer* peer, std::span<const uint8_t> message, bool reliable);
