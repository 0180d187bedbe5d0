// A mirror at a distance: nginx in the server's namespace of a WAN path that delays and loses
// packets, MirrorSource in the player's (tests/support/wan_link.h; needs root and skips without).
// There the ranges of a big file end, stall and resume in every order, their connections recover
// from losses at their own pace, ranges that lag are split, and still the pieces come in order,
// whole, each byte once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/mirror_fetch.h"
#include "tests/support/nginx_server.h"
#include "tests/support/pattern_bytes.h"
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
    struct Case {
        const char* what;
        bool slowFirstRange;  // Served at 256 KiB/s, so that it lags and is split
    };
    for (const Case& c : {Case{"as the path goes", false}, Case{"the first range slow", true}}) {
        NginxServer nginx;
        nginx.wrapper = link.inServer({});
        nginx.host = link.serverAddress;
        nginx.port = link.freeServerPort();
        if (c.slowFirstRange) {
            nginx.httpLines = "  map $http_range $range_rate { \"~^bytes=0-\" 256k; default 0; }\n";
            nginx.serverLines = "    limit_rate $range_rate;\n";
        }
        const std::string probe = link.shellInPlayer("curl -s -o /dev/null --max-time 1 http://" + link.serverAddress +
                                                     ":" + std::to_string(nginx.port) + "/");
        nginx.answers = [&] { return std::system(probe.c_str()) == 0; };
        ASSERT_EQ(
            nginx.start(temp.path("www"), temp.path(std::string("nginx-") + (c.slowFirstRange ? "slow" : "plain"))),
            "");

        std::string came;
        uint64_t fetched = 0, twice = 0, splits = 0;
        size_t mostAtOnce = 0;
        std::vector<std::string> log;
        // The source lives on a thread of the player's namespace, where its connections are made.
        std::thread([&] {
            if (!link.enterPlayer()) return;
            MirroredFile run;
            run.source.rangeBytes = 1 << 20;
            came = run.fetch("big.pak", static_cast<uint32_t>(big.size()), {nginx.url()}, std::chrono::minutes(2),
                             [&] { mostAtOnce = std::max(mostAtOnce, run.source.http.active()); });
            fetched = run.source.http.bytesReceived();
            twice = run.source.bytesTwice();
            splits = run.source.rangesSplit();
            log = run.log;
        }).join();
        EXPECT_TRUE(came == big) << c.what << ": " << came.size() << " bytes came in order of " << big.size();
        EXPECT_EQ(fetched - twice, big.size()) << c.what << ": each byte once";
        EXPECT_GE(mostAtOnce, MirrorSource::RangesAtOnce) << c.what;
        if (c.slowFirstRange) {
            EXPECT_GE(splits, 1u) << c.what;
        }
        EXPECT_TRUE(log.empty()) << c.what << ": " << log.front();
    }
}
