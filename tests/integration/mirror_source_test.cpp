// Chunk objects from HTTP mirrors through MirrorSource, on both systems: a real nginx that
// tests/with-nginx starts beside the program serves the mirrors (for a Windows one under Wine, on
// the Linux side), a scripted source stands for a game server from before objects. Objects come
// unpacked and checked; a mirror that serves wrong bytes, answers 404, refuses connections or
// stalls is dropped and named, and the others serve in its place; with none left, the objects
// are reported missing.
#include "update/mirror_source.h"
#include "tests/support/loopback_tcp.h"
#include "tests/support/mirror_fetch.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/scripted_source.h"
#include "tests/support/test_nginx.h"
#include "update/chunk_object.h"
#include "update/chunking.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace {

std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Objects of the test, served under base/ at nginx's root the way a release folder holds them.
struct Objects {
    std::map<ChunkDigest, std::string> raw;
    explicit Objects(int count) {
        for (int i = 0; i < count; ++i) {
            std::string bytes = PatternBytes(100000 + 7919 * static_cast<size_t>(i), 40 + static_cast<unsigned>(i));
            raw[digestOfBytes(Bytes(bytes))] = bytes;
        }
    }
    // The objects at nginx.http/base; with otherBytes, each a well-formed object of other bytes.
    void serve(const TestNginx& nginx, const std::string& base, bool otherBytes = false) const {
        int i = 0;
        for (const auto& [digest, bytes] : raw) {
            std::string content = otherBytes ? PatternBytes(5000, 90 + static_cast<unsigned>(i++)) : bytes;
            std::vector<uint8_t> object = encodeChunkObject(Bytes(content));
            nginx.serve(base + "/" + chunkObjectName(digest), std::string(object.begin(), object.end()));
        }
    }
};

struct MirrorRun {
    std::shared_ptr<SourceScript> script = std::make_shared<SourceScript>();
    MirrorSource source{std::make_unique<ScriptedSource>(script)};
    std::vector<std::string> log;
    std::map<ChunkDigest, SourceEvent> events;  // The last event of each object

    MirrorRun() {
        source.log = [this](const std::string& line) { log.push_back(line); };
        source.http.stallSeconds = 1;
    }
    // Asks for every object and polls until each was answered (or a minute passed).
    void fetch(const Objects& objects) {
        for (const auto& [digest, bytes] : objects.raw) source.askForObject(digest, 0);
        auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        SourceEvent event;
        while (events.size() < objects.raw.size() && std::chrono::steady_clock::now() < giveUpAt)
            if (source.poll(event, 20)) events[event.object.digest] = event;
    }
    std::string logText() const {
        std::string all;
        for (const std::string& line : log) all += line + "\n";
        return all;
    }
};

}  // namespace

TEST(MirrorSource, ObjectsComeFromTheMirrorsUnpackedAndChecked) {
    NEED_TEST_NGINX(nginx);
    Objects objects(6);
    objects.serve(nginx, "one");
    objects.serve(nginx, "two");
    MirrorRun run;
    run.source.useMirrors({nginx.http + "/one", nginx.http + "/two/"});
    EXPECT_TRUE(run.source.servesObjects());
    run.fetch(objects);
    ASSERT_EQ(run.events.size(), objects.raw.size());
    for (const auto& [digest, bytes] : objects.raw) {
        const SourceEvent& e = run.events[digest];
        EXPECT_EQ(e.kind, SourceEvent::Kind::Unpacked);
        EXPECT_EQ(std::string(e.object.data.begin(), e.object.data.end()), bytes);
    }
    EXPECT_TRUE(run.log.empty()) << run.logText();
    EXPECT_EQ(run.source.mirrorsLeft(), 2u);
    std::string access = nginx.logText();
    EXPECT_NE(access.find("GET /one/objects/"), std::string::npos);
    EXPECT_NE(access.find("GET /two/objects/"), std::string::npos);
}

TEST(MirrorSource, AFailingMirrorIsDroppedAndNamedAndTheOthersServe) {
    NEED_TEST_NGINX(nginx);
    Objects objects(6);
    objects.serve(nginx, "good");
    objects.serve(nginx, "wrong", true);
    RefusingPort refusing;
    SilentListener silent;
    ASSERT_NE(refusing.port(), 0);
    ASSERT_NE(silent.port(), 0);
    struct Case {
        const char* what;
        std::string mirror;
        std::string why;  // In the log line
    };
    const std::vector<Case> cases = {
        {"wrong bytes", nginx.http + "/wrong", "do not match its digest"},
        {"nothing there", nginx.http + "/missing", "HTTP 404"},
        {"refused", "http://127.0.0.1:" + std::to_string(refusing.port()), ""},
        {"stalled", "http://127.0.0.1:" + std::to_string(silent.port()), ""},
    };
    for (const Case& c : cases) {
        MirrorRun run;
        run.source.useMirrors({c.mirror, nginx.http + "/good"});
        run.fetch(objects);
        ASSERT_EQ(run.events.size(), objects.raw.size()) << c.what;
        for (const auto& [digest, bytes] : objects.raw) {
            const SourceEvent& e = run.events[digest];
            EXPECT_EQ(e.kind, SourceEvent::Kind::Unpacked) << c.what;
            EXPECT_EQ(std::string(e.object.data.begin(), e.object.data.end()), bytes) << c.what;
        }
        ASSERT_EQ(run.log.size(), 1u) << c.what << ":\n" << run.logText();
        EXPECT_EQ(run.log[0].rfind("mirror " + c.mirror + " dropped for this run: objects/", 0), 0u)
            << c.what << ": " << run.log[0];
        EXPECT_NE(run.log[0].find(c.why), std::string::npos) << c.what << ": " << run.log[0];
        EXPECT_EQ(run.source.mirrorsLeft(), 1u) << c.what;
    }
}

TEST(MirrorSource, WithEveryMirrorDownTheObjectsAreReportedMissing) {
    // The scripted game server serves no objects: the fetcher then takes the files whole from it.
    NEED_TEST_NGINX(nginx);
    Objects objects(3);
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.port());
    MirrorRun run;
    run.source.useMirrors({nginx.http + "/none", refused});
    run.fetch(objects);
    ASSERT_EQ(run.events.size(), objects.raw.size());
    for (const auto& [digest, event] : run.events) {
        EXPECT_EQ(event.kind, SourceEvent::Kind::Object);
        EXPECT_EQ(event.object.objectSize, 0u) << "reported missing";
    }
    EXPECT_EQ(run.log.size(), 2u) << run.logText();
    EXPECT_EQ(run.source.mirrorsLeft(), 0u);
    EXPECT_FALSE(run.source.servesObjects());
}

TEST(MirrorSource, ABigFileComesInSeveralRangesAtOnceEachByteOnceInOrder) {
    // Ranges of an odd length, so that pieces straddle where one range ends and the next begins.
    NEED_TEST_NGINX(nginx);
    const std::string big = PatternBytes(9 * 1024 * 1024 + 5, 7);
    nginx.serve("several/files/big.pak", big);
    MirroredFile run;
    run.source.rangeBytes = 1000003;
    // The first pieces asked begin as many ranges as may be on their way at once, no more.
    size_t atFirst = 0;
    std::string came = run.fetch("big.pak", static_cast<uint32_t>(big.size()), {nginx.http + "/several"},
                                 std::chrono::minutes(1), [&] {
                                     if (atFirst == 0) atFirst = run.source.http.active();
                                 });
    EXPECT_EQ(atFirst, MirrorSource::RangesAtOnce);
    EXPECT_TRUE(came == big) << came.size() << " bytes came of " << big.size();
    EXPECT_EQ(run.source.http.bytesReceived() - run.source.bytesTwice(), big.size()) << "each byte fetched once";
    EXPECT_TRUE(run.log.empty()) << run.logText();
    EXPECT_TRUE(run.script->chunkRequests.empty()) << "nothing asked of the game server";
}
