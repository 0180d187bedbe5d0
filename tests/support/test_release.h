// A made-up release for the updater's tests: a signing key of the test's own, and a release's
// list, signed text and served bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "net/secure_channel.h"
#include "update/content_hash.h"
#include "update/signed_list.h"
#include "update/update_messages.h"

// An Ed25519 key pair made for one test.
struct TestSigningKey {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    TestSigningKey() {
        if (!ensureSodium()) ADD_FAILURE() << CryptoStartFailedText;
        crypto_sign_keypair(publicKey, secretKey);
    }
    std::string publicHex() const {
        char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
        sodium_bin2hex(hex, sizeof hex, publicKey, sizeof publicKey);
        return hex;
    }
    std::vector<uint8_t> sign(const std::string& text) const {
        std::vector<uint8_t> signature(crypto_sign_BYTES);
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                             text.size(), secretKey);
        return signature;
    }
};

// A release as a scripted server sends it: the list, the signed text, and the files it serves.
struct ScriptedRelease {
    SignedFileList list;
    std::vector<SignedEntry> signedLines;
    std::map<std::string, std::string> served;
    std::optional<uint64_t> sequence;  // Signed as "sequence N" when set

    // A file listed, signed and served with these bytes.
    void add(const std::string& name, const std::string& bytes) {
        list.entries.push_back({name, static_cast<uint32_t>(bytes.size()), quickHash(bytes)});
        signedLines.push_back({contentDigest(bytes), static_cast<int32_t>(bytes.size()), name});
        served[name] = bytes;
    }
    std::string signedText() const { return formatSignedText(list.version, sequence, signedLines); }
};
