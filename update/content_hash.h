// The two content checks of the updater: quickHash (64-bit FNV-1a with our own offset basis,
// unsigned, for damage) and contentDigest (BLAKE2b-256 as lowercase hex, the signed one).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

inline constexpr uint64_t QuickHashBasis = 0x14650fb0739d0383ULL;  // Offset basis; also the hash of no bytes
inline constexpr uint64_t QuickHashPrime = 0x100000001b3ULL;       // The standard 64-bit FNV prime

// quickHash of bytes: h = basis; for each byte, h ^= b, h *= prime (mod 2^64).
uint64_t quickHash(std::span<const uint8_t> bytes);
uint64_t quickHash(std::string_view bytes);

// contentDigest of bytes: unkeyed BLAKE2b with a 32-byte output, as 64 lowercase hex digits.
std::string contentDigest(std::span<const uint8_t> bytes);
std::string contentDigest(std::string_view bytes);

// Bytes as lowercase hex, two digits a byte, high half first.
std::string lowerHex(std::span<const uint8_t> bytes);

// quickHash fed piece by piece; the result equals quickHash of the concatenated pieces.
struct QuickHasher {
    uint64_t value = QuickHashBasis;
    void add(std::span<const uint8_t> bytes);  // Feeds the next piece
};

// contentDigest fed piece by piece; finish gives the hex digest of everything fed since reset.
struct DigestHasher {
    DigestHasher();                            // Ready to take bytes
    void reset();                              // Starts over with no bytes
    void add(std::span<const uint8_t> bytes);  // Feeds the next piece
    std::string finish();                      // The hex digest; the hasher must be reset before reuse
private:
    crypto_generichash_state state;
};

// Both checks of a whole file, streamed (the file is never held in memory). False when the file
// cannot be opened or read to its end. Meant for tools that publish releases.
bool hashFileContents(const std::string& path, uint64_t& quick, std::string& digest);
