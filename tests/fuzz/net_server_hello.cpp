// Fuzz target: the launcher's ServerHello decoder, and that a decoded hello encodes back to a prefix of its input.
#include <cstring>

#include "net/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> message(data, data + size);
    if (!message.empty() && (message[0] & 1)) message[0] = 10;  // Reach past the type check often
    ServerHello hello;
    if (decodeServerHello(message, hello)) {
        const std::vector<uint8_t> again = encodeServerHello(hello);
        // Flags keep only their two bits, so compare everything but that byte.
        const size_t flagsAt = 1 + 2 + 4 + 32 + 16 + 32;
        if (again.size() > message.size()) __builtin_trap();
        for (size_t i = 0; i < again.size(); ++i)
            if (i != flagsAt && again[i] != message[i]) __builtin_trap();
    }
    return 0;
}
