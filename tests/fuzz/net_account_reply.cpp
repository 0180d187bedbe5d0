// Fuzz target: the launcher's AccountReply decoder, on raw input and on outer parts that carry an
// inner payload sealed to the reply key (so the inner reader is reached too).
#include "net/message_codec.h"
#include "net/messages.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzCursor in{data, size};
    const uint8_t mode = in.u8();
    const KeyPair& replyKeys = fuzzKeyPair(0);
    std::vector<uint8_t> message;
    if (mode & 1) {
        const std::span<const uint8_t> inner = in.rest();
        MessageWriter writer(12);
        writer.writeU8(mode & 2);
        writer.writeStr8("fuzz");
        writer.writeU32(0);
        writer.writeBlob32(sealToPublicKey(inner, publicHalf(replyKeys)));
        message = std::move(writer.bytes);
    } else {
        const std::span<const uint8_t> raw = in.rest();
        message.assign(raw.begin(), raw.end());
    }
    AccountReply reply;
    if (decodeAccountReply(message, replyKeys, reply)) {
        if (reply.extraTier > 2 || reply.extraBits > 3) __builtin_trap();
        if (reply.ok && message.size() < 11 + 48) __builtin_trap();  // ok needs a sealed part
    }
    return 0;
}
