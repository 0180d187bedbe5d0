// quickHash and contentDigest, whole and piece by piece, and both over a file streamed from disk.
#include "update/content_hash.h"

#include <fstream>
#include <vector>

#include "net/secure_channel.h"
#include "platform/files.h"

namespace {

constexpr size_t DigestBytes = 32;  // BLAKE2b-256

std::span<const uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Each byte b gives two digits, b >> 4 first and then b & 15, so 0x3f becomes "3f" and no bytes
// give an empty string.
std::string lowerHex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        hex[2 * i] = digits[bytes[i] >> 4];
        hex[2 * i + 1] = digits[bytes[i] & 15];
    }
    return hex;
}

void QuickHasher::add(std::span<const uint8_t> bytes) {
    uint64_t h = value;
    for (uint8_t b : bytes) {
        // The XOR comes before the multiply, as FNV-1a requires; swapping them changes every
        // stored hash. Unsigned overflow wraps mod 2^64.
        h ^= b;
        h *= QuickHashPrime;
    }
    value = h;
}

uint64_t quickHash(std::span<const uint8_t> bytes) {
    QuickHasher hasher;
    hasher.add(bytes);
    return hasher.value;
}

uint64_t quickHash(std::string_view bytes) { return quickHash(asBytes(bytes)); }

DigestHasher::DigestHasher() { reset(); }

void DigestHasher::reset() {
    // Starting the crypto library picks the fastest BLAKE2b for this processor; it is cheap after
    // the first call.
    ensureSodium();
    // A null key of length 0 selects unkeyed hashing. BLAKE2b mixes the output length into its
    // start state, so finish must ask for the same DigestBytes.
    crypto_generichash_init(&state, nullptr, 0, DigestBytes);
}

void DigestHasher::add(std::span<const uint8_t> bytes) {
    // An empty span may carry a null pointer, and skipping it leaves the digest unchanged.
    if (!bytes.empty()) crypto_generichash_update(&state, bytes.data(), bytes.size());
}

std::string DigestHasher::finish() {
    unsigned char out[DigestBytes];
    crypto_generichash_final(&state, out, DigestBytes);
    return lowerHex(std::span<const uint8_t>(out, DigestBytes));
}

std::string contentDigest(std::span<const uint8_t> bytes) {
    DigestHasher hasher;
    hasher.add(bytes);
    return hasher.finish();
}

std::string contentDigest(std::string_view bytes) { return contentDigest(asBytes(bytes)); }

bool hashFileContents(const std::string& path, uint64_t& quick, std::string& digest) {
    std::ifstream in(NativePath(path), std::ios::binary);
    if (!in) return false;
    QuickHasher quickHasher;
    DigestHasher digestHasher;
    std::vector<uint8_t> buffer(1 << 20);
    while (in) {
        // The last read usually comes up short and sets eofbit and failbit, but gcount still tells
        // how many bytes arrived: 1.5 MiB comes as 1048576 bytes, then 524288.
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
        std::span<const uint8_t> piece(buffer.data(), static_cast<size_t>(in.gcount()));
        quickHasher.add(piece);
        digestHasher.add(piece);
    }
    // The loop ends on any stream failure, so only a clean end of file counts; otherwise quick and
    // digest stay untouched.
    if (in.bad() || !in.eof()) return false;
    quick = quickHasher.value;
    digest = digestHasher.finish();
    return true;
}
