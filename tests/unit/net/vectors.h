// Access to the independent protocol vectors in the shared folder, for the net tests.
// A tiny reader for the flat JSON objects of protocol.json: it finds a key and returns its value.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/secure_channel.h"

inline std::string vectorsText() {
    static const std::string text = [] {
        std::ifstream in(std::string(VANTOR_SHARED_DIR) + "/vectors/protocol.json");
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }();
    return text;
}

// The part of the vectors file from the object named section on, so that keys repeated in other
// sections (such as "message") are found in the right one.
inline std::string vectorSection(const std::string& section) {
    const std::string& text = vectorsText();
    size_t at = text.find("\"" + section + "\"");
    return at == std::string::npos ? std::string() : text.substr(at);
}

// The raw value text after "key": in text, starting the search at from (a string without quotes,
// or a number / true / false).
inline std::string vectorValue(const std::string& text, const std::string& key, size_t from = 0) {
    size_t at = text.find("\"" + key + "\"", from);
    if (at == std::string::npos) return {};
    at = text.find(':', at) + 1;
    while (text[at] == ' ' || text[at] == '\n') ++at;
    if (text[at] == '"') {
        size_t end = text.find('"', at + 1);
        return text.substr(at + 1, end - at - 1);
    }
    size_t end = text.find_first_of(",}\n", at);
    return text.substr(at, end - at);
}

inline std::vector<uint8_t> hexBytes(const std::string& hex) {
    std::vector<uint8_t> bytes(hex.size() / 2);
    fromHex(hex, bytes);
    return bytes;
}

template <size_t N>
std::array<uint8_t, N> hexArray(const std::string& hex) {
    std::array<uint8_t, N> bytes{};
    fromHex(hex, bytes);
    return bytes;
}
