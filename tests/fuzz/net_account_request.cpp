// Fuzz target: the server's AccountRequest decoder, on raw input and on requests whose inner
// payload is sealed to the server key (so the inner reader is reached too).
#include "net/message_codec.h"
#include "net/messages.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzCursor in{data, size};
    const uint8_t mode = in.u8();
    const KeyPair& serverKeys = fuzzKeyPair(1);
    std::vector<uint8_t> message;
    if (mode & 1) {
        MessageWriter writer(11);
        writer.writeU8(mode >> 1);
        writer.writeBlob32(sealToPublicKey(in.rest(), publicHalf(serverKeys)));
        message = std::move(writer.bytes);
    } else {
        const std::span<const uint8_t> raw = in.rest();
        message.assign(raw.begin(), raw.end());
    }
    AccountRequest request;
    if (decodeAccountRequest(message, serverKeys, request)) {
        if (request.termsVersion > 65535 || request.privacyVersion > 65535) __builtin_trap();
        if (request.rawKind < AccountRequestKindCount && static_cast<uint8_t>(request.kind) != request.rawKind)
            __builtin_trap();
    }
    return 0;
}
