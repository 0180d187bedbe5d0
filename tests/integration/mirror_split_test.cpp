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

// How nginx serves the file's ranges: lines of its http block and of its server block.
struct Serving {
    std::string http, server;
};
// The first range slow: nginx sends 256 KiB of it at once and the rest a second later; the others
// as fast as loopback goes.
const Serving SlowFirstRange{"  map $http_range $range_rate { \"~^bytes=0-\" 256k; default 0; }\n",
                             "    limit_rate $range_rate;\n"};
// ... and every range that does not begin where the ranges of RangeBytes do waits two seconds
// (more for each one after), past the first range's end.
const Serving LateSplits{
    "  map $http_range $split_key { \"~^bytes=(0|524288|1048576|1572864)-\" \"\"; default split; }\n"
    "  limit_req_zone $split_key zone=split:1m rate=30r/m;\n",
    "    limit_req zone=split burst=20;\n"};
// The first range (the whole of it, as first asked) a second after the one asked before it.
const Serving FirstRangeLate{
    "  map $http_range $first_key { \"bytes=0-524287\" first; default \"\"; }\n"
    "  limit_req_zone $first_key zone=first:1m rate=60r/m;\n",
    "    limit_req zone=first burst=20;\n"};

struct SplitMirror {
    TempFolder temp{"mirror-split"};
    std::string big = PatternBytes(3 * RangeBytes + 5, 23);
    NginxServer slow;
    std::string start(const std::vector<Serving>& serving) {
        if (access(NginxProgram, X_OK) != 0) return std::string(NginxProgram) + " is not installed";
        WriteBytes(temp.path("www/files/big.pak"), big);
        for (const Serving& s : serving) {
            slow.httpLines += s.http;
            slow.serverLines += s.server;
        }
        return slow.start(temp.path("www"), temp.path("slow"));
    }
    // A range asked before the test's own, taking the one request that limit_req lets through at
    // once: those after it wait.
    std::string askEarly(uint64_t offset, size_t length) const {
        HttpTransfers early;
        if (early.getRange(slow.url() + "/files/big.pak", offset, length) == 0) return "could not begin";
        std::vector<HttpResult> done;
        while (done.empty()) early.poll(done, 100);
        return done[0].ok ? "" : done[0].problem;
    }
};

#define START_SPLIT_MIRROR(mirror, ...)                                          \
    SplitMirror mirror;                                                          \
    if (std::string why = mirror.start({__VA_ARGS__}); !why.empty()) {           \
        if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why; \
        FAIL() << why;                                                           \
    }

}  // namespace

TEST(MirrorSplit, TheSecondHalfOfALaggingRangeComesFromWhicheverConnectionGetsThereFirst) {
    struct Case {
        const char* what;
        std::vector<Serving> serving;
        uint64_t earlyOffset;  // Of the range asked before (of 0 bytes: none)
        size_t earlyLength;
        bool twiceNone;  // Whether no byte may come twice
    };
    const std::vector<Case> cases = {
        // The new connection's first byte comes before the lagging one gets to the half: the
        // lagging one is cut there.
        {"split first", {SlowFirstRange}, 0, 0, false},
        // After it: the lagging one brings the half, and the new one is given up unread.
        {"split late", {SlowFirstRange, LateSplits}, 1, 1, true},
        // A range whose first byte is late is asked for again, in two halves, which bring it
        // while it waits.
        {"first byte late", {FirstRangeLate}, 0, RangeBytes, true},
    };
    for (const Case& c : cases) {
        START_SPLIT_MIRROR(mirror, c.serving);
        if (c.earlyLength > 0) {
            ASSERT_EQ(mirror.askEarly(c.earlyOffset, c.earlyLength), "") << c.what;
        }
        MirroredFile run;
        run.source.rangeBytes = RangeBytes;
        run.source.splitBytes = 64 << 10;
        run.source.http.stallSeconds = 10;  // nginx's waits are no stalls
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
    START_SPLIT_MIRROR(mirror, SlowFirstRange);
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
