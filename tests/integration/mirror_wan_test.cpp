// A mirror at a distance: nginx in the server's namespace of a WAN path that delays and loses
// packets, MirrorSource in the player's (tests/support/wan_link.h; needs root and skips without).
// There the ranges of a big file end, stall and resume in every order, their connections recover
// from losses at their own pace, and still the pieces come in order, whole, each byte once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/nginx_server.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/scripted_source.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wan_link.h"
#include "update/mirror_source.h"

TEST(MirrorWan, ABigFileComesInOrderOverALossyPathInRangesOnTheirWayAtOnce) {
    std::string why = WanLink::unavailableReason();
    if (why.empty() && access(NginxProgram, X_OK) != 0) why = std::string(NginxProgram) + " is not installed";
    if (!why.empty()) GTEST_SKIP() << "no WAN path with nginx: " << why;
    WanLink link;
    ASSERT_EQ(link.start(VANTOR_BIN_DIR "/wan-forwarder"), "");
    ASSERT_EQ(link.setPath({.delayMs = 10, .loss = 0.01}), "");
    TempFolder temp("mirror-wan");
    const std::string big = PatternBytes(12 * 1024 * 1024 + 3, 11);
    WriteBytes(temp.path("www/files/big.pak"), big);
    NginxServer nginx;
    nginx.wrapper = link.inServer({});
    nginx.host = link.serverAddress;
    nginx.port = link.freeServerPort();
    const std::string probe = link.shellInPlayer("curl -s -o /dev/null --max-time 1 http://" + link.serverAddress +
                                                 ":" + std::to_string(nginx.port) + "/");
    nginx.answers = [&] { return std::system(probe.c_str()) == 0; };
    ASSERT_EQ(nginx.start(temp.path("www"), temp.path("nginx")), "");

    std::string came;
    uint64_t fetched = 0;
    size_t mostAtOnce = 0;
    std::vector<std::string> log;
    // The source lives on a thread of the player's namespace, where its connections are made.
    std::thread([&] {
        if (!link.enterPlayer()) return;
        auto script = std::make_shared<SourceScript>();
        MirrorSource source(std::make_unique<ScriptedSource>(script));
        source.log = [&](const std::string& line) { log.push_back(line); };
        source.rangeBytes = 1 << 20;
        SignedFileList list;
        list.version = "1";
        list.entries = {{"big.pak", static_cast<uint32_t>(big.size()), 0}};
        script->list(list);
        SourceEvent event;
        if (!source.poll(event, 0) || event.kind != SourceEvent::Kind::List) return;
        source.useMirrors({nginx.url()});
        // Pieces asked for as the fetcher would, a few ahead of what came.
        uint32_t asked = 0;
        for (int i = 0; i < 4 && asked < big.size(); ++i, asked += ChunkSize) source.askForChunk("big.pak", asked);
        auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (came.size() < big.size() && std::chrono::steady_clock::now() < giveUpAt) {
            mostAtOnce = std::max(mostAtOnce, source.http.active());
            if (!source.poll(event, 20)) continue;
            if (event.kind != SourceEvent::Kind::Chunk || event.chunk.offset != came.size()) break;
            came.append(event.chunk.data.begin(), event.chunk.data.end());
            if (asked < big.size()) {
                source.askForChunk("big.pak", asked);
                asked += ChunkSize;
            }
        }
        fetched = source.http.bytesReceived();
    }).join();
    EXPECT_TRUE(came == big) << came.size() << " bytes came in order of " << big.size();
    EXPECT_EQ(fetched, big.size()) << "each byte fetched once";
    EXPECT_EQ(mostAtOnce, MirrorSource::RangesAtOnce);
    EXPECT_TRUE(log.empty()) << log.front();
}
