// Small helpers shared by the fuzz targets: fixed key pairs and a cursor over the fuzzer's bytes.
// Included by targets only; nothing here is part of any library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "net/secure_channel.h"

// A key pair made once from a fixed secret, so runs are reproducible.
inline const KeyPair& fuzzKeyPair(uint8_t seed) {
    static KeyPair pairs[4];
    static bool made[4] = {};
    KeyPair& pair = pairs[seed % 4];
    if (!made[seed % 4]) {
        std::array<uint8_t, 32> secret{};
        secret.fill(static_cast<uint8_t>(0x40 + seed));
        keyPairFromSecret(secret, pair);
        made[seed % 4] = true;
    }
    return pair;
}

// Takes bytes off the front of the fuzzer's input; short input yields zeros and empty spans.
struct FuzzCursor {
    const uint8_t* data;
    size_t size;
    uint8_t u8() { return take(1).empty() ? 0 : data[-1]; }
    uint64_t u64() {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value |= uint64_t{u8()} << (8 * i);
        return value;
    }
    std::span<const uint8_t> take(size_t n) {
        n = n < size ? n : size;
        std::span<const uint8_t> part(data, n);
        data += n;
        size -= n;
        return part;
    }
    std::span<const uint8_t> rest() { return take(size); }
};
