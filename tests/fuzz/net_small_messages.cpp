// Fuzz target: the server's ClientKey and DocumentRequest decoders and the receive filter of the hosts.
#include "net/messages.h"
#include "net/packet_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> message(data, data + size);
    std::array<uint8_t, 32> key{};
    // The smallest valid message is one type byte plus the 32-byte key, so accepting 32 bytes or
    // fewer traps.
    if (decodeClientKey(message, key) && message.size() < 33) __builtin_trap();
    uint8_t kind = 0;
    if (decodeDocumentRequest(message, kind) && message.size() < 2) __builtin_trap();

    KeyBlock block{};
    // Built anew for each input, so no receive counters carry over and a crash replays from its
    // input alone.
    ChannelState channel;
    installClientKeys(channel, block);
    // Each filter call gets its own copy, so changes made by the plain pass can't reach the keyed
    // one.
    std::vector<uint8_t> plain = message, keyed = message, scratch;
    if (filterReceivedPacket(nullptr, plain, scratch) && (plain.empty() || plain[0] == 127)) __builtin_trap();
    if (filterReceivedPacket(&channel, keyed, scratch) && keyed.empty()) __builtin_trap();
    return 0;
}
