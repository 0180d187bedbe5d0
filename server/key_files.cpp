// Key files: hex text in, hex text out, secrets created owner-only and never replaced.
#include "server/key_files.h"

#include "net/secure_channel.h"

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Two characters per byte, high half first, so 0x3a becomes "3a". ReadKeyFile decodes in the same
// order, which lets a written key be read back.
std::string HexOf(const uint8_t* data, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// Only the first line counts, and blanks or a carriage return at its end are dropped. An
// unreadable file leaves `key` as it was; a malformed one leaves it empty.
std::string ReadKeyFile(const std::string& path, size_t bytes, std::vector<uint8_t>& key) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "Couldn't read the key file " + path;
    std::string text;
    std::getline(in, text);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
    key.assign(bytes, 0);
    size_t used = 0;
    const char* end = nullptr;
    // The length is compared first, so a short or long line is never decoded. Because `end` is
    // passed, sodium_hex2bin stops at a character that isn't hex without reporting failure, and
    // `used` has to catch it: with 32 bytes wanted and a 'g' as the eleventh of 64 characters,
    // used is 5.
    if (text.size() != bytes * 2 ||
        sodium_hex2bin(key.data(), bytes, text.data(), text.size(), nullptr, &used, &end) != 0 || used != bytes) {
        sodium_memzero(text.data(), text.size());
        sodium_memzero(key.data(), key.size());
        key.clear();
        return "The key file " + path + " must hold " + std::to_string(bytes * 2) + " hexadecimal characters";
    }
    sodium_memzero(text.data(), text.size());
    return "";
}

std::string WriteKeyFile(const std::string& path, const std::vector<uint8_t>& key, bool secret) {
    std::error_code ec;
    if (secret && fs::exists(path, ec)) return "Refusing to overwrite the existing secret " + path;
    std::string text = HexOf(key.data(), key.size()) + "\n";
    {
        // Create the file empty and owner-only before the secret goes in.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) return "Couldn't write " + path;
    }
    if (secret) {
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        if (ec) {
            // Still empty here; left in place, it would make the next attempt refuse to overwrite
            // it.
            fs::remove(path, ec);
            return "Couldn't make " + path + " private to its owner";
        }
    }
    // Truncating an existing file keeps its mode, so the secret goes into a file that is already
    // private.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Read after close(), which flushes, so a write that fails only then is noticed too.
    bool good = static_cast<bool>(out);
    sodium_memzero(text.data(), text.size());
    if (!good) return "Couldn't write " + path;
    return "";
}

std::string GenerateKeys(const std::string& folder) {
    if (!ensureSodium()) return CryptoStartFailedText;
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    // Both secrets are looked for before anything is written, so an existing server.secret doesn't
    // leave a new signing pair behind. Public files aren't checked and get replaced.
    for (const char* name : {"update-signing.secret", "server.secret"}) {
        if (fs::exists(base + name, ec)) return "Refusing to overwrite the existing secret " + base + name;
    }
    std::vector<uint8_t> signPublic(crypto_sign_PUBLICKEYBYTES), signSecret(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(signPublic.data(), signSecret.data());
    std::vector<uint8_t> boxPublic(crypto_box_PUBLICKEYBYTES), boxSecret(crypto_box_SECRETKEYBYTES);
    crypto_box_keypair(boxPublic.data(), boxSecret.data());
    // The first error skips the remaining writes but still reaches the wipes below. Each secret
    // precedes its public half, so a refused secret never leaves a public key that doesn't match
    // it.
    std::string err = WriteKeyFile(base + "update-signing.secret", signSecret, true);
    if (err.empty()) err = WriteKeyFile(base + "update-signing.public", signPublic, false);
    if (err.empty()) err = WriteKeyFile(base + "server.secret", boxSecret, true);
    if (err.empty()) err = WriteKeyFile(base + "server.public", boxPublic, false);
    sodium_memzero(signSecret.data(), signSecret.size());
    sodium_memzero(boxSecret.data(), boxSecret.size());
    return err;
}
