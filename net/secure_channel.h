// The secure channel of the account link: key pairs, session-key derivation (both sides), sealed
// frames with their replay window, sealed boxes for account data, and the official-server key pin.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/replay_window.h"

inline constexpr uint8_t SealedFrameType = 127;       // First byte of every sealed frame
inline constexpr size_t SealedFrameOverhead = 25;     // Type, counter (8) and tag (16)
inline constexpr size_t SealedBoxOverhead = 48;       // crypto_box_seal: ephemeral key and tag
inline constexpr uint16_t DefaultServerPort = 27777;  // The official server's port

using KeyPair = std::array<uint8_t, 64>;   // X25519 public key (0..31) followed by its secret key (32..63)
using KeyBlock = std::array<uint8_t, 64>;  // Client's sendKey (0..31) followed by its receiveKey (32..63)
using PublicKey = std::array<uint8_t, 32>;
using SessionNonce = std::array<uint8_t, 16>;

// The per-peer state of a keyed connection. Wiped with sodium_memzero when destroyed.
struct ChannelState {
    std::array<uint8_t, 32> sendKey{};
    std::array<uint8_t, 32> receiveKey{};
    uint64_t sendCounter = 0;     // Last counter sent; the first frame carries 1
    uint64_t receiveHighest = 0;  // Highest counter accepted so far
    ReplayWindow window;          // Which recent counters were accepted

    ChannelState() = default;
    ChannelState(const ChannelState&) = delete;
    ChannelState& operator=(const ChannelState&) = delete;
    ~ChannelState();
};

// Runs sodium_init the first time only; true when libsodium is usable. Every part of the system
// starts the crypto library through this, and says CryptoStartFailedText when it cannot.
bool ensureSodium();
inline constexpr const char* CryptoStartFailedText = "The crypto library couldn't start";
// A fresh X25519 key pair from libsodium's generator.
KeyPair makeKeyPair();
// The public half of a key pair.
PublicKey publicHalf(const KeyPair& keyPair);
// The key pair whose secret key is secretKey (public = secret times the base point). For the
// server's static key loaded from a file, and for tests. False when libsodium cannot start.
bool keyPairFromSecret(std::span<const uint8_t, 32> secretKey, KeyPair& keyPair);

// Client side: the key block from the hello's keys and nonce and the client's key pair.
// False (and the block zeroed) when libsodium cannot start or an exchange gives all zeros.
bool deriveSessionKeys(std::span<const uint8_t, 32> serverStaticKey, std::span<const uint8_t, 32> serverEphemeralKey,
                       std::span<const uint8_t, 16> sessionNonce, const KeyPair& clientKeyPair, KeyBlock& keyBlock);
// Server side: the same key block, from the server's static and ephemeral key pairs, the nonce it
// sent and the client's public key from its ClientKey. False as above.
bool deriveServerSessionKeys(const KeyPair& serverStaticKeyPair, const KeyPair& serverEphemeralKeyPair,
                             std::span<const uint8_t, 16> sessionNonce, std::span<const uint8_t, 32> clientPublicKey,
                             KeyBlock& keyBlock);

// Fills state from a key block as the client sees it (0..31 send, 32..63 receive), counters and window reset.
void installClientKeys(ChannelState& state, std::span<const uint8_t, 64> keyBlock);
// Fills state from a key block as the server sees it (32..63 send, 0..31 receive).
void installServerKeys(ChannelState& state, std::span<const uint8_t, 64> keyBlock);

// Seals message into out as a SealedFrame (127, counter, ciphertext and tag); advances sendCounter.
void sealFrame(ChannelState& state, std::span<const uint8_t> message, std::vector<uint8_t>& out);
// Opens a SealedFrame into out. False for short or foreign frames, counter 0, too old or replayed
// counters and frames that fail authentication; state changes only when it succeeds.
bool openFrame(ChannelState& state, std::span<const uint8_t> frame, std::vector<uint8_t>& out);

// Seals payload to a public key with an anonymous sealed box (payload length + 48 bytes).
std::vector<uint8_t> sealToPublicKey(std::span<const uint8_t> payload, std::span<const uint8_t, 32> publicKey);
// Seals an account request's payload to the server's long-term key.
std::vector<uint8_t> sealToServer(std::span<const uint8_t> payload, std::span<const uint8_t, 32> serverStaticKey);
// Opens a sealed box with a key pair into payload (sealed length - 48 bytes). False when it does not open.
bool openSealed(std::span<const uint8_t> sealed, const KeyPair& keyPair, std::vector<uint8_t>& payload);

// True when the server setting names the official server: the default host name or the fallback
// IPv4 address, either alone or followed by ":27777", compared byte for byte.
bool isOfficialServer(std::string_view serverAddress);
// True when the key may be trusted for that server setting: for the official server only its
// built-in key, for any other setting every key.
bool checkServerKey(std::string_view serverAddress, std::span<const uint8_t, 32> key);
// Lowercase hexadecimal, two digits per byte, high nibble first.
std::string toHex(std::span<const uint8_t> bytes);
// Parses exactly 2*N hexadecimal digits into out; false for any other text.
bool fromHex(std::string_view hex, std::span<uint8_t> out);
