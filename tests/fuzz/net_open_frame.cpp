// Fuzz target: openFrame and its replay window. The input is a list of steps: each either seals a
// message under a chosen counter and opens it, or opens raw bytes. A frame is never accepted twice.
#include "net/secure_channel.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzCursor in{data, size};
    KeyBlock block{};
    block.fill(0x33);
    ChannelState sender, receiver;
    installClientKeys(sender, block);
    installServerKeys(receiver, block);
    std::vector<uint8_t> frame, opened;
    while (in.size > 0) {
        const uint8_t op = in.u8();
        if (op & 1) {
            const std::span<const uint8_t> raw = in.take(in.u8());
            const uint64_t before = receiver.receiveHighest;
            if (!openFrame(receiver, raw, opened) && receiver.receiveHighest != before) __builtin_trap();
            continue;
        }
        const uint64_t counter = in.u64();
        const std::span<const uint8_t> message = in.take(in.u8() % 64);
        sender.sendCounter = counter - 1;
        sealFrame(sender, message, frame);
        const bool first = openFrame(receiver, frame, opened);
        if (first && (opened.size() != message.size() || !std::equal(message.begin(), message.end(), opened.begin())))
            __builtin_trap();
        if (first && openFrame(receiver, frame, opened)) __builtin_trap();  // A replay
        if (counter == 0 && first) __builtin_trap();
    }
    return 0;
}
