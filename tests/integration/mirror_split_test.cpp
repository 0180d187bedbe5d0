// A range of a big file that lags behind the others is split: the second half of what it still
// lacks is asked for on another connection. Against nginx of the test's own, serving the range
// from the file's start slowly (a limit_rate of the Range header) and, where a case says so, the
// ranges a split asks for late (a limit_req of them). Whichever connection gets to the second
// half first brings it: each byte is handed out once, in order; and when the lagging range's
// connection fails after its split, its mirror is dropped and the others bring the rest.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/support/mirror_fetch.h"
#include "tests/support/nginx_server.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr uint32_t RangeBytes = 512 << 10;

// The file's first range slow: nginx sends 256 KiB of it at once and the rest a second later; the
// others as fast as loopback goes.
const char* SlowFirstRange = "  map $http_range $range_rate { \"~^bytes=0-\" 256k; default 0; }\n";
const char* SlowFirstRangeServer = "    limit_rate $range_rate;\n";
// ... and every range that does not begin where the ranges of RangeBytes do waits two seconds
// (more for each one after), past the first range's end.
const char* LateSplits =
    "  map $http_range $split_key { \"~^bytes=(0|524288|1048576|1572864)-\" \"\"; default split; }\n"
    "  limit_req_zone $split_key zone=split:1m rate=30r/m;\n";
const char* LateSplitsServer = "    limit_req zone=split burst=20;\n";

struct SplitMirror {
    TempFolder temp{"mirror-split"};
    std::string big = PatternBytes(3 * RangeBytes + 5, 23);
    NginxServer slow;
    std::string start(bool lateSplits) {
        if (access(NginxProgram, X_OK) != 0) return std::string(NginxProgram) + " is not installed";
        WriteBytes(temp.path("www/files/big.pak"), big);
        slow.httpLines = std::string(SlowFirstRange) + (lateSplits ? LateSplits : "");
        slow.serverLines = std::string(SlowFirstRangeServer) + (lateSplits ? LateSplitsServer : "");
        return slow.start(temp.path("www"), temp.path("slow"));
    }
};

#define START_SPLIT_MIRROR(mirror, lateSplits)                                     \
    SplitMirror mirror;                                                            \
    if (std::string why = mirror.start(lateSplits); !why.empty()) {                \
        if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;   \
        FAIL() << why;                                                             \
    }

}  // namespace

TEST(MirrorSplit, TheSecondHalfOfALaggingRangeComesFromWhicheverConnectionGetsThereFirst) {
    struct Case {
        const char* what;
        bool lateSplits;
        bool twiceNone;  // Whether no byte may come twice
    };
    // The new connection's first byte before the lagging one gets to the half: the lagging one is
    // cut there. After it: the lagging one brings the half, and the new one is given up unread.
    for (const Case& c : {Case{"split first", false, false}, Case{"split late", true, true}}) {
        START_SPLIT_MIRROR(mirror, c.lateSplits);
        if (c.lateSplits) {
            // A range asked before takes the one request limit_req lets through at once.
            HttpTransfers early;
            ASSERT_NE(early.getRange(mirror.slow.url() + "/files/big.pak", 1, 1), 0u);
            std::vector<HttpResult> done;
            while (done.empty()) early.poll(done, 100);
            ASSERT_TRUE(done[0].ok) << done[0].problem;
        }
        MirroredFile run;
        run.source.rangeBytes = RangeBytes;
        run.source.splitBytes = 64 << 10;
        const uint32_t size = static_cast<uint32_t>(mirror.big.size());
        std::string came = run.fetch("big.pak", size, {mirror.slow.url()});
        EXPECT_TRUE(came == mirror.big) << c.what << ": " << came.size() << " bytes came in order of " << size;
        EXPECT_GE(run.source.rangesSplit(), 1u) << c.what;
        EXPECT_EQ(run.source.http.bytesReceived() - run.source.bytesTwice(), size) << c.what << ": each byte once";
        if (c.twiceNone) {
            EXPECT_EQ(run.source.bytesTwice(), 0u) << c.what;
        }
        EXPECT_TRUE(run.log.empty()) << c.what << ": " << run.logText();
        EXPECT_TRUE(run.script->chunkRequests.empty()) << c.what << ": nothing asked of the game server";
    }
}

TEST(MirrorSplit, ASplitRangeWhoseConnectionThenFailsComesWholeFromTheOtherMirror) {
    START_SPLIT_MIRROR(mirror, false);
    NginxServer other;
    ASSERT_EQ(other.start(mirror.temp.path("www"), mirror.temp.path("other")), "");
    MirroredFile run;
    run.source.rangeBytes = RangeBytes;
    run.source.splitBytes = 64 << 10;
    const uint32_t size = static_cast<uint32_t>(mirror.big.size());
    // Once the split's range has come, while the lagging one is still coming, its nginx goes.
    bool stopped = false;
    std::string came = run.fetch("big.pak", size, {mirror.slow.url(), other.url()}, std::chrono::minutes(1), [&] {
        if (!stopped && run.source.rangesSplit() > 0 && run.source.http.active() == 1) {
            mirror.slow.stop();
            stopped = true;
        }
    });
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(came == mirror.big) << came.size() << " bytes came in order of " << size;
    ASSERT_EQ(run.log.size(), 1u) << run.logText();
    EXPECT_EQ(run.log[0].rfind("mirror " + mirror.slow.url() + " dropped for this run: files/big.pak bytes 0-", 0), 0u)
        << run.log[0];
    EXPECT_EQ(run.source.mirrorsLeft(), 1u);
    EXPECT_TRUE(run.script->chunkRequests.empty()) << "nothing asked of the game server";
}
