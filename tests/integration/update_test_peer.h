// Helpers of the updater's integration tests: a scripted update server on loopback (in this
// process, on NetServerHost), a made-up signed release, and a loop that drives both sides.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "net/secure_channel.h"
#include "net/server_host.h"
#include "platform/clock.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_release.h"
#include "update/content_hash.h"
#include "update/game_updater.h"
#include "update/signed_list.h"
#include "update/update_messages.h"

// Every file under a folder, by relative name, with its bytes: what a test compares before and after.
inline std::map<std::string, std::string> folderContents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> contents;
    if (!std::filesystem::exists(folder)) return contents;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        std::string name = std::filesystem::relative(item.path(), folder).generic_string();
        contents[name] = item.is_regular_file() ? ReadBytes(item.path()) : std::string("<folder>");
    }
    return contents;
}

// A scripted update server: answers the list request with what the test set, serves chunks of
// `release.served` unless held, and records what it received.
struct ScriptedUpdatePeer {
    NetServerHost host;
    uint16_t port = 0;
    int32_t peer = 0;  // The last connected peer
    ScriptedRelease release;
    std::vector<std::vector<uint8_t>> onListRequest;  // Messages sent when the list is asked for
    bool disconnectAfterReplies = false;              // Hang up right after sending onListRequest
    bool holdChunks = false;                          // Keep chunk requests in `pending` instead of answering
    std::vector<ChunkRequest> pending;
    int listRequests = 0;
    int chunkRequests = 0;
    int disconnects = 0;
    NetEvent event;

    ScriptedUpdatePeer() {
        std::string error = host.listen("127.0.0.1", 0, 4);
        EXPECT_EQ(error, "");
        port = host.port();
    }

    // The usual script: list, then its signature made with key.
    void answerWithSignedList(const TestSigningKey& key) {
        onListRequest = {encodeUpdateList(release.list),
                         encodeListSignature(release.signedText(), key.sign(release.signedText()))};
    }

    void answer(const ChunkRequest& request) {
        auto found = release.served.find(request.name);
        if (found == release.served.end()) return;
        const std::string& bytes = found->second;
        size_t length = std::min<size_t>(ChunkSize, bytes.size() - std::min<size_t>(request.offset, bytes.size()));
        std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()) + request.offset, length);
        std::vector<uint8_t> message =
            encodeFileChunk(request.name, request.offset, static_cast<uint32_t>(bytes.size()), data);
        host.send(peer, message, true);
        host.flush();
    }

    void poll(int timeoutMs = 0) {
        while (host.service(event, timeoutMs)) {
            timeoutMs = 0;
            if (event.kind == NetEventKind::Connected) peer = event.peerId;
            if (event.kind == NetEventKind::Disconnected) ++disconnects;
            if (event.kind != NetEventKind::Received || event.data.empty()) continue;
            if (event.data[0] == UpdateListRequestType) {
                ++listRequests;
                for (const std::vector<uint8_t>& message : onListRequest) host.send(event.peerId, message, true);
                host.flush();
                if (disconnectAfterReplies) host.disconnect(event.peerId);
            } else if (event.data[0] == ChunkRequestType) {
                ChunkRequest request;
                if (!decodeChunkRequest(event.data, request)) continue;
                ++chunkRequests;
                if (holdChunks)
                    pending.push_back(request);
                else
                    answer(request);
            }
        }
    }
};

// Steps the updater (and polls the peer, when there is one) until done() holds or about
// wallSeconds of real time have passed. True when done() held.
inline bool driveUntil(GameUpdater& updater, ScriptedUpdatePeer* peer, const std::function<bool()>& done,
                       double wallSeconds = 20) {
    double giveUpAt = MonotonicSeconds() + wallSeconds;
    while (!done()) {
        if (MonotonicSeconds() > giveUpAt) return false;
        if (peer) peer->poll();
        updater.step();
        if (peer) peer->poll();
        updater.pumpFor(0.001);
    }
    return true;
}
