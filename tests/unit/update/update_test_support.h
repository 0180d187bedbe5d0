// Test helpers of the updater's unit tests: filler file contents, hex text and a run driven
// through a scripted source (the protocol vectors come from tests/support/test_vectors.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scripted_source.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_release.h"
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

// A run over a made-up release, driven through a scripted source: the release is listed and
// signed with the test's own key, and the test answers the run's requests with its bytes.
struct ScriptedRun {
    std::shared_ptr<SourceScript> script = std::make_shared<SourceScript>();
    TestSigningKey key;
    ScriptedRelease release;
    // When set, the source the run opens is this wrapper around the scripted one.
    std::function<std::unique_ptr<UpdateSource>(std::unique_ptr<UpdateSource>)> wrapSource;

    // Starts updater on folder for these files and steps it through the connection, the list
    // and its signature: state 2 with the list verified, its first entry checked by the step
    // that took the signature (as a real run's step does). spoil may change the release before
    // it is sent.
    void startChecked(GameUpdater& updater, const std::string& folder, const std::vector<ReleaseFile>& files,
                      const std::function<void(ScriptedRelease&)>& spoil = {}) {
        script->events.clear();
        script->chunkRequests.clear();
        script->answered = 0;
        script->listRequests = 0;
        release = ScriptedRelease{};
        release.list.version = "1.0 (test)";
        for (const ReleaseFile& file : files) release.add(file.name, file.bytes);
        if (spoil) spoil(release);
        updater.signingKey = key.publicHex();
        updater.backgroundDownload = false;  // The test steps the run itself
        useScript(updater, script);
        if (wrapSource)
            updater.openSource = [open = updater.openSource, wrap = wrapSource](
                                     const std::string& host, uint16_t port) { return wrap(open(host, port)); };
        updater.start("scripted", 1, folder, {}, {});
        ASSERT_EQ(updater.state(), UpdateState::Connecting);
        script->connected();
        updater.step();
        ASSERT_EQ(updater.state(), UpdateState::Checking);
        ASSERT_EQ(script->listRequests, 1);
        script->list(release.list);
        std::string text = release.signedText();
        script->signature(text, key.sign(text));
        updater.step();
        ASSERT_TRUE(updater.signatureChecked()) << updater.errorText();
    }

    // Queues a piece of a served file as the next thing the source reports.
    void serve(const std::string& name, uint32_t offset, uint32_t length) {
        const std::string& bytes = release.served.at(name);
        script->chunk(name, offset, static_cast<uint32_t>(bytes.size()),
                      {reinterpret_cast<const uint8_t*>(bytes.data()) + offset, length});
    }
    // Queues the answers to the next `count` requests not yet answered (all by default), in
    // order, as the server sends them.
    void answer(size_t count = SIZE_MAX) {
        while (count-- > 0 && script->outstanding() > 0) {
            const ChunkRequest& request = script->chunkRequests[script->answered++];
            const std::string& bytes = release.served.at(request.name);
            uint32_t length = static_cast<uint32_t>(
                std::min<size_t>(ChunkSize, bytes.size() - std::min<size_t>(request.offset, bytes.size())));
            serve(request.name, request.offset, length);
        }
    }
    // Answers every request and steps until the download ends (or 10,000 steps have passed).
    void serveAll(GameUpdater& updater) {
        for (int steps = 0; updater.state() == UpdateState::Downloading && steps < 10000; ++steps) {
            answer();
            updater.step();
        }
    }
};
