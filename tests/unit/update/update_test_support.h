// Test helpers of the updater's unit tests: filler file contents, hex text and an updater put
// straight into a run's later stages (the protocol vectors come from tests/support/test_vectors.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/game_updater_access.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_vectors.h"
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

// One file of a made-up release: its list entry and its signed line.
struct ReleaseFile {
    std::string name;
    std::string bytes;
};

// An updater put into state 2 with a verified list of these files, as if list and signature
// had come from a server (no connection is made; nothing it sends goes anywhere).
inline void prepareCheckedRun(GameUpdater& updater, const std::string& folder, const std::vector<ReleaseFile>& files) {
    SignedFileList list;
    list.version = "1.0 (test)";
    std::vector<SignedEntry> signedEntries;
    for (const ReleaseFile& file : files) {
        list.entries.push_back({file.name, static_cast<uint32_t>(file.bytes.size()), quickHash(file.bytes)});
        signedEntries.push_back({contentDigest(file.bytes), static_cast<int32_t>(file.bytes.size()), file.name});
    }
    GameUpdaterTestAccess(updater).beginCheckedRun(folder, std::move(list), std::move(signedEntries));
}
