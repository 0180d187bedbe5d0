// Deterministic bytes that do not compress (xorshift from a seed): the same seed, the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string PatternBytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}
