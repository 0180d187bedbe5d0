// Test helpers of the updater's unit tests: filler file contents, the
// protocol vectors (a small JSON reader) and an updater put straight into a run's later stages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "update/content_hash.h"
#include "update/game_updater.h"

// Deterministic filler bytes.
inline std::string patternBytes(size_t size, uint32_t seed = 1) {
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

inline std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string hexToText(const std::string& hex) {
    std::vector<uint8_t> bytes = fromHex(hex);
    return std::string(bytes.begin(), bytes.end());
}

// Just enough JSON for the vectors file: objects, arrays, strings, numbers, true/false/null.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    std::string text;  // String, or the number as written
    std::vector<Json> items;
    std::map<std::string, Json> members;
    const Json& operator[](const std::string& key) const { return members.at(key); }
    const Json& operator[](size_t index) const { return items.at(index); }
};

inline Json parseJson(const std::string& source, size_t& pos) {
    auto skip = [&] {
        while (pos < source.size() && isspace(static_cast<unsigned char>(source[pos]))) ++pos;
    };
    skip();
    Json value;
    char c = source[pos];
    if (c == '{' || c == '[') {
        bool object = c == '{';
        value.kind = object ? Json::Object : Json::Array;
        ++pos;
        skip();
        if (source[pos] == (object ? '}' : ']')) {
            ++pos;
            return value;
        }
        while (true) {
            std::string key;
            if (object) {
                key = parseJson(source, pos).text;
                skip();
                ++pos;  // ':'
            }
            Json item = parseJson(source, pos);
            if (object)
                value.members[key] = std::move(item);
            else
                value.items.push_back(std::move(item));
            skip();
            if (source[pos++] != ',') break;
        }
        return value;
    }
    if (c == '"') {
        value.kind = Json::String;
        for (++pos; source[pos] != '"'; ++pos) {
            if (source[pos] == '\\') {
                char e = source[++pos];
                value.text += e == 'n' ? '\n' : e == 't' ? '\t' : e;  // The vectors use no other escapes
            } else {
                value.text += source[pos];
            }
        }
        ++pos;
        return value;
    }
    size_t start = pos;
    while (pos < source.size() && source[pos] != ',' && source[pos] != '}' && source[pos] != ']' &&
           !isspace(static_cast<unsigned char>(source[pos])))
        ++pos;
    value.text = source.substr(start, pos - start);
    value.kind = value.text == "null"                              ? Json::Null
                 : (value.text == "true" || value.text == "false") ? Json::Bool
                                                                   : Json::Number;
    return value;
}

inline const Json& protocolVectors() {
    static Json vectors = [] {
        std::ifstream in(std::string(VANTOR_SHARED_DIR) + "/vectors/protocol.json", std::ios::binary);
        std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t pos = 0;
        return parseJson(source, pos);
    }();
    return vectors;
}

// One file of a made-up release: its list entry and its signed line.
struct ReleaseFile {
    std::string name;
    std::string bytes;
};

// An updater put into state 2 with a verified list of these files, as if list and signature
// had come from a server (no connection is made; nothing it sends goes anywhere).
inline void prepareCheckedRun(GameUpdater& updater, const std::string& folder, const std::vector<ReleaseFile>& files) {
    updater.folder = folder;
    updater.state = UpdateState::Checking;
    updater.list = SignedFileList{};
    updater.list.version = "1.0 (test)";
    updater.signedEntries.clear();
    for (const ReleaseFile& file : files) {
        updater.list.entries.push_back({file.name, static_cast<uint32_t>(file.bytes.size()), quickHash(file.bytes)});
        updater.signedEntries.push_back(
            {contentDigest(file.bytes), static_cast<int32_t>(file.bytes.size()), file.name});
    }
    updater.signatureChecked = true;
    updater.nextCheck = 0;
    updater.downloadQueue.clear();
    updater.installQueue.clear();
    updater.currentDownload = 0;
    updater.bytesReceived = updater.downloadTotal = 0;
}
