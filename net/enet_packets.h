// The two packet moves both hosts make on an ENet peer: taking a received packet through the
// receive filter, and queueing an outgoing one. Shared by NetHost and NetServerHost only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "net/secure_channel.h"

struct _ENetPacket;
struct _ENetPeer;

// Copies the packet into data, frees it, and applies filterReceivedPacket with the peer's channel
// state (nullptr when the peer has none). True when data is to be delivered.
bool takeReceivedPacket(_ENetPacket* packet, ChannelState* channel, std::vector<uint8_t>& data,
                        std::vector<uint8_t>& scratch);

// Queues message as it is: reliable ones on channel 0, unreliable ones on channel 1. A packet
// ENet cannot create or will not take is dropped (and freed).
void queuePacket(_ENetPeer* peer, std::span<const uint8_t> message, bool reliable);
