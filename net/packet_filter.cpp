// The receive filter of both hosts.
#include "net/packet_filter.h"

#include "net/messages.h"

// Gates each received packet by its first byte and the peer's keyed state, opening sealed frames
// into scratch so that data changes only on success.
bool filterReceivedPacket(ChannelState* channel, std::vector<uint8_t>& data, std::vector<uint8_t>& scratch) {
    if (data.empty()) return false;
    const uint8_t type = data[0];
    if (!channel) return type != SealedFrameType;
    if (type == SealedFrameType) {
        if (!openFrame(*channel, data, scratch) || scratch.empty()) return false;
        data.swap(scratch);
        return true;
    }
    return isUpdateMessageType(type);
}
