// Key files of the server and the release tool: lowercase hex text, one key per file.
// Reading checks the exact length; writing a secret gives the file mode 0600 and never overwrites.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads a hex key file and decodes it; `bytes` is the exact size required. Returns an error
// sentence naming the file, or empty on success.
std::string ReadKeyFile(const std::string& path, size_t bytes, std::vector<uint8_t>& key);

// Writes bytes as lowercase hex plus a line feed. A secret file gets mode 0600 and is refused
// when it already exists. Returns an error sentence, or empty on success.
std::string WriteKeyFile(const std::string& path, const std::vector<uint8_t>& key, bool secret);

// Makes the two key pairs of a deployment in `folder`: update-signing.secret/.public (Ed25519,
// 64-byte libsodium secret form) and server.secret/.public (X25519). Refuses to overwrite a
// secret. Returns an error sentence, or empty on success.
std::string GenerateKeys(const std::string& folder);

// Lowercase hex of bytes.
std::string HexOf(const uint8_t* data, size_t size);
