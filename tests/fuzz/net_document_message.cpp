// Fuzz target: the launcher's DocumentMessage decoder (kinds above 2 become 2; text32 lengths are untrusted).
#include "net/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> message(data, data + size);
    if (!message.empty() && (message[0] & 1)) message[0] = 35;
    ServerDocument document;
    if (decodeDocumentMessage(message, document)) {
        if (document.kind > 2 || document.text.size() + 8 > message.size()) __builtin_trap();
    }
    return 0;
}
