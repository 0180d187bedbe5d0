// Key agreement, sealed frames and sealed boxes of the account link, all on libsodium.
// Every intermediate secret (exchange results, hash states, digests) is wiped once used.
#include "net/secure_channel.h"

#include <cstring>

#include <sodium.h>

#include "build_settings.h"

namespace {

// Turns two X25519 exchanges and a BLAKE2b hash into one 64-byte key block that client and server
// each compute from their own secrets, then install in mirrored halves, so one side's send key is
// the other's receive key. Frames then pass through sealFrame and openFrame, whose counters live
// in ChannelState: the counter travels unencrypted in the frame and forms the nonce on both ends.
// Keys must be installed before the first frame. Sealed boxes stand apart from that state and need
// only the recipient's key pair.
constexpr char SessionContext[16] = {'v', 'a', 'n', 't', 'o', 'r', ' ', 's', 'e', 's', 's', 'i', 'o', 'n', ' ', '1'};

// The 192-byte transcript hash shared by both sides.
bool hashSession(const uint8_t dh1[32], const uint8_t dh2[32], const uint8_t clientPublic[32],
                 const uint8_t serverStatic[32], const uint8_t serverEphemeral[32], const uint8_t nonce[16],
                 KeyBlock& keyBlock) {
    crypto_generichash_state state;
    uint8_t digest[64];
    // Once a step fails, the later ones are skipped but the wiping below still runs. Both sides
    // must feed the same fields in the same order, or their key blocks differ and no frame opens.
    bool good = crypto_generichash_init(&state, nullptr, 0, sizeof digest) == 0;
    good = good && crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(SessionContext), 16) == 0;
    good = good && crypto_generichash_update(&state, dh1, 32) == 0;
    good = good && crypto_generichash_update(&state, dh2, 32) == 0;
    good = good && crypto_generichash_update(&state, clientPublic, 32) == 0;
    good = good && crypto_generichash_update(&state, serverStatic, 32) == 0;
    good = good && crypto_generichash_update(&state, serverEphemeral, 32) == 0;
    good = good && crypto_generichash_update(&state, nonce, 16) == 0;
    good = good && crypto_generichash_final(&state, digest, sizeof digest) == 0;
    if (good) std::memcpy(keyBlock.data(), digest, 64);
    sodium_memzero(digest, sizeof digest);
    sodium_memzero(&state, sizeof state);
    return good;
}

// Four zero bytes, then the counter in little-endian order: 258 gives 0 0 0 0 2 1 0 0 0 0 0 0.
// Distinct counters therefore give distinct nonces.
void writeNonce(uint8_t nonce[12], uint64_t counter) {
    std::memset(nonce, 0, 4);
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
}

}  // namespace

ChannelState::~ChannelState() {
    sodium_memzero(sendKey.data(), sendKey.size());
    sodium_memzero(receiveKey.data(), receiveKey.size());
}

bool ensureSodium() {
    // A function-local static is initialised once even when several threads arrive together.
    // sodium_init returns 1 when the library is already running, which counts as ready.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

KeyPair makeKeyPair() {
    ensureSodium();
    KeyPair keyPair{};
    crypto_box_keypair(keyPair.data(), keyPair.data() + 32);
    return keyPair;
}

PublicKey publicHalf(const KeyPair& keyPair) {
    PublicKey key{};
    std::memcpy(key.data(), keyPair.data(), 32);
    return key;
}

bool keyPairFromSecret(std::span<const uint8_t, 32> secretKey, KeyPair& keyPair) {
    if (!ensureSodium()) return false;
    std::memcpy(keyPair.data() + 32, secretKey.data(), 32);
    return crypto_scalarmult_base(keyPair.data(), keyPair.data() + 32) == 0;
}

bool deriveSessionKeys(std::span<const uint8_t, 32> serverStaticKey, std::span<const uint8_t, 32> serverEphemeralKey,
                       std::span<const uint8_t, 16> sessionNonce, const KeyPair& clientKeyPair, KeyBlock& keyBlock) {
    keyBlock.fill(0);
    if (!ensureSodium()) return false;
    const uint8_t* clientSecret = clientKeyPair.data() + 32;
    uint8_t dh1[32], dh2[32];
    // The static key ties the result to the server's long-term identity, the ephemeral one to this
    // session alone. crypto_scalarmult fails on an all-zero result, and the && chain then skips
    // the hash.
    bool good = crypto_scalarmult(dh1, clientSecret, serverStaticKey.data()) == 0 &&
                crypto_scalarmult(dh2, clientSecret, serverEphemeralKey.data()) == 0 &&
                hashSession(dh1, dh2, clientKeyPair.data(), serverStaticKey.data(), serverEphemeralKey.data(),
                            sessionNonce.data(), keyBlock);
    sodium_memzero(dh1, sizeof dh1);
    sodium_memzero(dh2, sizeof dh2);
    if (!good) sodium_memzero(keyBlock.data(), keyBlock.size());
    return good;
}

bool deriveServerSessionKeys(const KeyPair& serverStaticKeyPair, const KeyPair& serverEphemeralKeyPair,
                             std::span<const uint8_t, 16> sessionNonce, std::span<const uint8_t, 32> clientPublicKey,
                             KeyBlock& keyBlock) {
    keyBlock.fill(0);
    if (!ensureSodium()) return false;
    uint8_t dh1[32], dh2[32];
    // Mirrors the client's exchanges in the same order: the server's secret with the client's
    // public key gives the same point as the client's secret with the server's public key.
    bool good = crypto_scalarmult(dh1, serverStaticKeyPair.data() + 32, clientPublicKey.data()) == 0 &&
                crypto_scalarmult(dh2, serverEphemeralKeyPair.data() + 32, clientPublicKey.data()) == 0 &&
                hashSession(dh1, dh2, clientPublicKey.data(), serverStaticKeyPair.data(), serverEphemeralKeyPair.data(),
                            sessionNonce.data(), keyBlock);
    sodium_memzero(dh1, sizeof dh1);
    sodium_memzero(dh2, sizeof dh2);
    if (!good) sodium_memzero(keyBlock.data(), keyBlock.size());
    return good;
}

void installClientKeys(ChannelState& state, std::span<const uint8_t, 64> keyBlock) {
    std::memcpy(state.sendKey.data(), keyBlock.data(), 32);
    std::memcpy(state.receiveKey.data(), keyBlock.data() + 32, 32);
    // Restarting at 0 makes the nonces start over, so each install needs a key block that has not
    // been used before.
    state.sendCounter = 0;
    state.receiveHighest = 0;
    state.window = ReplayWindow{};
}

void installServerKeys(ChannelState& state, std::span<const uint8_t, 64> keyBlock) {
    // The halves are swapped against installClientKeys; with the same order on both sides neither
    // could open the other's frames.
    std::memcpy(state.sendKey.data(), keyBlock.data() + 32, 32);
    std::memcpy(state.receiveKey.data(), keyBlock.data(), 32);
    state.sendCounter = 0;
    state.receiveHighest = 0;
    state.window = ReplayWindow{};
}

// A 10-byte message becomes 35 bytes: type, 8 counter bytes, then 26 of ciphertext and tag. The
// message must not point into out, which is resized before the message is read.
void sealFrame(ChannelState& state, std::span<const uint8_t> message, std::vector<uint8_t>& out) {
    ensureSodium();
    // Advanced before use, so the first frame carries 1; the receiver refuses 0. Reusing a value
    // under one key would repeat a nonce and break the cipher.
    state.sendCounter += 1;
    const uint64_t counter = state.sendCounter;
    out.resize(message.size() + SealedFrameOverhead);
    out[0] = SealedFrameType;
    for (int i = 0; i < 8; ++i) out[1 + i] = static_cast<uint8_t>(counter >> (8 * i));
    uint8_t nonce[12];
    writeNonce(nonce, counter);
    unsigned long long written = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + 9, &written, message.data(), message.size(), nullptr, 0,
                                              nullptr, nonce, state.sendKey.data());
}

bool openFrame(ChannelState& state, std::span<const uint8_t> frame, std::vector<uint8_t>& out) {
    if (frame.size() < SealedFrameOverhead || frame[0] != SealedFrameType) return false;
    uint64_t counter = 0;
    // Widened to 64 bits before shifting, since a byte promotes only to int and shifts reach 56.
    for (int i = 0; i < 8; ++i) counter |= uint64_t{frame[1 + i]} << (8 * i);
    // Checked before decryption, so a replayed or outdated frame costs no cipher work and leaves
    // out untouched.
    if (!replayWindowMayAccept(state.window, state.receiveHighest, counter)) return false;
    if (!ensureSodium()) return false;
    uint8_t nonce[12];
    writeNonce(nonce, counter);
    out.resize(frame.size() - SealedFrameOverhead);
    unsigned long long written = 0;
    // The length passed covers ciphertext and tag. A 25-byte frame holds just the tag and opens to
    // an empty message.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, frame.data() + 9, frame.size() - 9,
                                                  nullptr, 0, nonce, state.receiveKey.data()) != 0) {
        out.clear();
        return false;
    }
    // Marked only after the tag verifies; otherwise a forged frame with a huge counter would slide
    // the window past the genuine ones.
    replayWindowAccept(state.window, state.receiveHighest, counter);
    return true;
}

std::vector<uint8_t> sealToPublicKey(std::span<const uint8_t> payload, std::span<const uint8_t, 32> publicKey) {
    ensureSodium();
    std::vector<uint8_t> sealed(payload.size() + SealedBoxOverhead);
    crypto_box_seal(sealed.data(), payload.data(), payload.size(), publicKey.data());
    return sealed;
}

std::vector<uint8_t> sealToServer(std::span<const uint8_t> payload, std::span<const uint8_t, 32> serverStaticKey) {
    return sealToPublicKey(payload, serverStaticKey);
}

// A box of exactly 48 bytes opens to an empty payload and still returns true, so callers must use
// the result, not the payload's size, to detect failure.
bool openSealed(std::span<const uint8_t> sealed, const KeyPair& keyPair, std::vector<uint8_t>& payload) {
    payload.clear();
    if (!ensureSodium() || sealed.size() < SealedBoxOverhead) return false;
    payload.resize(sealed.size() - SealedBoxOverhead);
    if (crypto_box_seal_open(payload.data(), sealed.data(), sealed.size(), keyPair.data(), keyPair.data() + 32) != 0) {
        payload.clear();
        return false;
    }
    return true;
}

bool isOfficialServer(std::string_view serverAddress) {
    const std::string host = BuildSettings::DefaultServerHost;
    const std::string fallback = BuildSettings::FallbackIpv4;
    const std::string port = ":" + std::to_string(DefaultServerPort);
    return serverAddress == host || serverAddress == host + port || serverAddress == fallback ||
           serverAddress == fallback + port;
}

bool checkServerKey(std::string_view serverAddress, std::span<const uint8_t, 32> key) {
    if (!isOfficialServer(serverAddress)) return true;
    const std::string hex = toHex(key);
    // toHex writes lowercase, so the built-in key has to be kept in lowercase to match.
    return hex.size() == 64 && hex == BuildSettings::OfficialServerKeyHex;
}

std::string toHex(std::span<const uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

bool fromHex(std::string_view hex, std::span<uint8_t> out) {
    if (hex.size() != out.size() * 2) return false;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < out.size(); ++i) {
        int hi = value(hex[2 * i]), lo = value(hex[2 * i + 1]);
        // Digits before a bad one have already been written, so out may be partly filled when this
        // returns false.
        if (hi < 0 || lo < 0) return false;
        // "3f" gives 3 << 4 | 15, which is 63.
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}
