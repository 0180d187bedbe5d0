// The receive filter shared by the client and server hosts: which packets reach the owner,
// given whether the peer has a channel state, and the opening of sealed frames.
#pragma once

#include <cstdint>
#include <vector>

#include "net/secure_channel.h"

// Decides whether a received packet is delivered. Empty packets never are. With a channel state,
// a sealed frame (127) is opened into data (using scratch; dropped when it fails to open or opens
// to nothing), the update messages 60..64 pass as they came, and anything else is dropped. Without
// one, 127 is dropped and everything else passes. Returns true when data should be delivered.
bool filterReceivedPacket(ChannelState* channel, std::vector<uint8_t>& data, std::vector<uint8_t>& scratch);
