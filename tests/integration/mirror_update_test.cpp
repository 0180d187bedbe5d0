// Updates from HTTP mirrors in front of vantor-server: a real nginx serving the release folder as
// it is. The objects come from the mirrors, and files without chunk lists in ranges of them (a
// cut download going on with a range of what it lacks); a mirror that refuses connections,
// answers 404 or serves wrong bytes is dropped and named in the log, and another mirror or the
// game server serves what it would have; nothing but the release's own bytes is ever installed.
#include "tests/integration/server_fixture.h"
#include "tests/support/forwarding_source.h"
#include "tests/support/held_back_source.h"
#include "tests/support/loopback_tcp.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/run_updater.h"

#include "tests/support/nginx_server.h"
#include "tests/support/scripted_source.h"
#include "update/chunk_object.h"
#include "update/game_updater.h"
#include "update/mirror_source.h"
#include "update/server_source.h"

#include <sstream>

namespace {

// What the run asked of the game server, and what the mirror source logged.
struct Seen {
    int objectRequests = 0;
    int chunkRequests = 0;
    std::vector<std::string> log;
    std::string logText() const {
        std::string all;
        for (const std::string& line : log) all += line + "\n";
        return all;
    }
};

class CountingSource final : public ForwardingSource {
public:
    CountingSource(std::unique_ptr<UpdateSource> inner, std::shared_ptr<Seen> seen)
        : ForwardingSource(std::move(inner)), seen(std::move(seen)) {}
    void askForChunk(const std::string& name, uint32_t offset) override {
        ++seen->chunkRequests;
        inner->askForChunk(name, offset);
    }
    void askForObject(const ChunkDigest& digest, uint32_t offset) override {
        ++seen->objectRequests;
        inner->askForObject(digest, offset);
    }

private:
    std::shared_ptr<Seen> seen;
};

// The run's source as the launcher makes it, with what it asks of the game server counted;
// caFile, when given, is trusted instead of the system's certificates; rangeBytes, when given,
// is the length of the ranges of files.
std::shared_ptr<Seen> UseMirrors(GameUpdater& updater, const std::string& caFile = "", long stallSeconds = 10,
                                 uint32_t rangeBytes = 0) {
    auto seen = std::make_shared<Seen>();
    updater.openSource = [seen, caFile, stallSeconds, rangeBytes](const std::string& host,
                                                                  uint16_t port) -> std::unique_ptr<UpdateSource> {
        std::unique_ptr<UpdateSource> server = openServerSource(host, port);
        if (!server) return nullptr;
        auto source = std::make_unique<MirrorSource>(std::make_unique<CountingSource>(std::move(server), seen));
        source->log = [seen](const std::string& line) { seen->log.push_back(line); };
        source->http.caFile = caFile;
        source->http.stallSeconds = stallSeconds;
        if (rangeBytes) source->rangeBytes = rangeBytes;
        return source;
    };
    return seen;
}

const std::vector<std::pair<std::string, std::string>>& Files() {
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"big.pak", PatternBytes(3 * 1024 * 1024 + 17, 1)},
        {"data/small.txt", "a small file\n"},
        {"empty.txt", ""},
    };
    return files;
}

// nginx serving www/ (the test links or copies release folders into it) on a port of its own.
struct Mirrors {
    TempFolder temp{"mirrors"};
    NginxServer nginx;
    std::string www = temp.path("www");
    std::string start(const std::string& certificate = "", const std::string& key = "") {
        fs::create_directories(www);
        return nginx.start(www, temp.path("nginx"), certificate, key);
    }
    // Serves the release folder at /name.
    void link(const std::string& name, const std::string& release) {
        fs::create_directory_symlink(release, www + "/" + name);
    }
};

}  // namespace

TEST(MirrorUpdate, TheObjectsComeFromTheMirrorsAndNoneFromTheGameServer) {
    Mirrors m;
    std::string why = m.start();
    if (!why.empty()) GTEST_SKIP() << why;
    ServerFixture f;
    f.mirrors = {m.nginx.url() + "/one", m.nginx.url() + "/two/"};
    ASSERT_EQ(f.start("mirrored", Files()), "");
    m.link("one", f.root + "release");
    m.link("two", f.root + "release");
    TempFolder gameFolder("mirrored-game");
    std::string game = gameFolder.folder();
    GameUpdater updater;
    auto seen = UseMirrors(updater);
    ASSERT_EQ(RunAndInstall(updater, f.port(), game), UpdateState::ReadyToInstall) << updater.errorText();
    for (const auto& [name, bytes] : Files()) EXPECT_EQ(ReadBytes(game + name), bytes) << name;
    EXPECT_EQ(seen->objectRequests, 0);
    EXPECT_EQ(seen->chunkRequests, 0);
    EXPECT_TRUE(seen->log.empty()) << seen->logText();
    // Both mirrors took their share.
    std::string access = ReadBytes(m.nginx.prefix + "/logs/access.log");
    EXPECT_NE(access.find("GET /one/objects/"), std::string::npos);
    EXPECT_NE(access.find("GET /two/objects/"), std::string::npos);
}

TEST(MirrorUpdate, MirrorsThatFailAreDroppedAndTheGameServerServes) {
    Mirrors m;
    std::string why = m.start();
    if (!why.empty()) GTEST_SKIP() << why;
    ServerFixture f;
    RefusingPort refusing;
    const std::string refused = refusing.url();
    const std::string missing = m.nginx.url() + "/no-such-release";
    f.mirrors = {refused, missing};
    ASSERT_EQ(f.start("mirrors-down", Files()), "");
    TempFolder gameFolder("mirrors-down-game");
    std::string game = gameFolder.folder();
    GameUpdater updater;
    auto seen = UseMirrors(updater);
    ASSERT_EQ(RunAndInstall(updater, f.port(), game), UpdateState::ReadyToInstall) << updater.errorText();
    for (const auto& [name, bytes] : Files()) EXPECT_EQ(ReadBytes(game + name), bytes) << name;
    EXPECT_GT(seen->objectRequests, 0);
    ASSERT_EQ(seen->log.size(), 2u) << seen->logText();
    std::string log = seen->logText();
    EXPECT_NE(log.find("mirror " + refused + " dropped for this run"), std::string::npos) << log;
    EXPECT_NE(log.find("mirror " + missing + " dropped for this run: objects/"), std::string::npos) << log;
    EXPECT_NE(log.find("HTTP 404"), std::string::npos) << log;
}

TEST(MirrorUpdate, AStalledMirrorIsDroppedAndTheGameServerServes) {
    // A port that takes connections (the system completes them) and never answers.
    SilentListener listener;
    ASSERT_NE(listener.port(), 0);
    const std::string silent = listener.url();
    ServerFixture f;
    f.mirrors = {silent};
    ASSERT_EQ(f.start("mirror-stalled", Files()), "");
    TempFolder gameFolder("mirror-stalled-game");
    std::string game = gameFolder.folder();
    GameUpdater updater;
    auto seen = UseMirrors(updater, "", 1);
    ASSERT_EQ(RunAndInstall(updater, f.port(), game), UpdateState::ReadyToInstall) << updater.errorText();
    listener.close();
    for (const auto& [name, bytes] : Files()) EXPECT_EQ(ReadBytes(game + name), bytes) << name;
    EXPECT_GT(seen->objectRequests, 0);
    ASSERT_EQ(seen->log.size(), 1u) << seen->logText();
    EXPECT_NE(seen->log[0].find("mirror " + silent + " dropped for this run"), std::string::npos) << seen->log[0];
}

TEST(MirrorUpdate, AMirrorServingWrongBytesIsDroppedAndNothingOfItIsInstalled) {
    Mirrors m;
    std::string why = m.start();
    if (!why.empty()) GTEST_SKIP() << why;
    ServerFixture f;
    f.mirrors = {m.nginx.url() + "/bad", m.nginx.url() + "/good"};
    ASSERT_EQ(f.start("mirror-bad", Files()), "");
    m.link("good", f.root + "release");
    // The bad mirror holds a copy of the release whose every object is a well-formed object of
    // other bytes.
    fs::copy(f.root + "release", m.www + "/bad", fs::copy_options::recursive);
    int replaced = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m.www + "/bad/objects")) {
        if (!entry.is_regular_file()) continue;
        std::string other = PatternBytes(1000, 7 + static_cast<unsigned>(replaced++));
        std::vector<uint8_t> object =
            encodeChunkObject(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(other.data()), other.size()));
        fs::remove(entry.path());
        WriteBytes(entry.path().string(), std::string(object.begin(), object.end()));
    }
    ASSERT_GT(replaced, 0);
    TempFolder gameFolder("mirror-bad-game");
    std::string game = gameFolder.folder();
    GameUpdater updater;
    auto seen = UseMirrors(updater);
    ASSERT_EQ(RunAndInstall(updater, f.port(), game), UpdateState::ReadyToInstall) << updater.errorText();
    for (const auto& [name, bytes] : Files()) EXPECT_EQ(ReadBytes(game + name), bytes) << name;
    ASSERT_EQ(seen->log.size(), 1u) << seen->logText();
    EXPECT_NE(seen->log[0].find("mirror " + m.nginx.url() + "/bad dropped for this run: objects/"), std::string::npos)
        << seen->log[0];
    EXPECT_NE(seen->log[0].find("do not match its digest"), std::string::npos) << seen->log[0];
    EXPECT_EQ(seen->objectRequests, 0) << "the good mirror served all the bad one did not";
}

TEST(MirrorUpdate, AnHttpsMirrorIsUsedOnlyWithACertificateTheLauncherTrusts) {
    TempFolder certificates("mirror-certificates");
    std::string why = MakeTestCertificates(certificates.path("ca"));
    if (!why.empty()) GTEST_SKIP() << why;
    std::string ca = certificates.path("ca/ca.pem");
    Mirrors m;
    why = m.start(certificates.path("ca/server.pem"), certificates.path("ca/server.key"));
    if (!why.empty()) GTEST_SKIP() << why;
    ServerFixture f;
    f.mirrors = {m.nginx.url() + "/release"};
    ASSERT_EQ(f.start("mirror-tls", Files()), "");
    m.link("release", f.root + "release");

    TempFolder gameFolder("mirror-tls-game");
    std::string game = gameFolder.folder();
    GameUpdater trusting;
    auto seen = UseMirrors(trusting, ca);
    ASSERT_EQ(RunAndInstall(trusting, f.port(), game), UpdateState::ReadyToInstall) << trusting.errorText();
    for (const auto& [name, bytes] : Files()) EXPECT_EQ(ReadBytes(game + name), bytes) << name;
    EXPECT_EQ(seen->objectRequests, 0);
    EXPECT_TRUE(seen->log.empty()) << seen->logText();

    // The system's store does not hold the test's authority: the mirror is refused, never used.
    size_t asked = ReadBytes(m.nginx.prefix + "/logs/access.log").size();
    TempFolder game2Folder("mirror-tls-game2");
    std::string game2 = game2Folder.folder();
    GameUpdater untrusting;
    seen = UseMirrors(untrusting);
    ASSERT_EQ(RunAndInstall(untrusting, f.port(), game2), UpdateState::ReadyToInstall) << untrusting.errorText();
    for (const auto& [name, bytes] : Files()) EXPECT_EQ(ReadBytes(game2 + name), bytes) << name;
    EXPECT_GT(seen->objectRequests, 0);
    ASSERT_EQ(seen->log.size(), 1u) << seen->logText();
    EXPECT_NE(seen->log[0].find("mirror " + m.nginx.url() + "/release dropped for this run"), std::string::npos)
        << seen->log[0];
    EXPECT_NE(seen->log[0].find("certificate"), std::string::npos) << seen->log[0];
    EXPECT_EQ(ReadBytes(m.nginx.prefix + "/logs/access.log").size(), asked)
        << "nothing was asked of a mirror the launcher does not trust";
}

TEST(MirrorUpdate, WithNoMirrorLeftObjectsAreReportedMissingWhereTheGameServerServesNone) {
    // A game server from before objects: its objects are reported missing once the mirrors are
    // gone, so the fetcher asks it for the files instead; everything else goes to it throughout.
    auto script = std::make_shared<SourceScript>();
    MirrorSource source(std::make_unique<ScriptedSource>(script));
    std::vector<std::string> log;
    source.log = [&](const std::string& line) { log.push_back(line); };
    EXPECT_FALSE(source.servesObjects());
    RefusingPort refusing;
    const std::string refused = refusing.url();
    source.useMirrors({refused});
    EXPECT_TRUE(source.servesObjects());
    source.askForList();
    source.askForChunk("a.pak", 0);
    EXPECT_EQ(script->listRequests, 1);
    EXPECT_EQ(script->chunkRequests.size(), 1u);

    ChunkDigest digest{};
    digest[0] = 7;
    source.askForObject(digest, 0);
    SourceEvent event;
    ASSERT_TRUE(PollUntil([] {}, [&] { return source.poll(event, 5); }, 20000));
    ASSERT_EQ(event.kind, SourceEvent::Kind::Object);
    EXPECT_EQ(event.object.digest, digest);
    EXPECT_EQ(event.object.objectSize, 0u) << "reported missing";
    EXPECT_FALSE(source.servesObjects());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("mirror " + refused + " dropped for this run"), std::string::npos) << log[0];
}

namespace {

// A release whose signed text names no chunk lists: its files come from the mirrors by ranges.
const std::vector<std::pair<std::string, std::string>>& UnchunkedFiles() {
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"big.pak", PatternBytes(9 * 1024 * 1024 + 5, 3)},
        {"data/a name with spaces & 100%.txt", "its name is encoded in the URL\n"},
        {"empty.txt", ""},
    };
    return files;
}

// The ranged answers nginx gave for path (as in "GET /one/files/big.pak"): how many, and their bytes.
struct RangesServed {
    int count = 0;
    uint64_t bytes = 0;
};
RangesServed RangesOf(const std::string& accessLog, const std::string& path) {
    RangesServed served;
    std::istringstream lines(ReadBytes(accessLog));
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find("\"GET " + path + " HTTP/1.1\" 206 ");
        if (at == std::string::npos) continue;
        ++served.count;
        served.bytes += std::stoull(line.substr(line.find("\" 206 ", at) + 6));
    }
    return served;
}

}  // namespace

TEST(MirrorUpdate, FilesWithoutChunkListsComeFromTheMirrorsInRanges) {
    Mirrors m;
    std::string why = m.start();
    if (!why.empty()) GTEST_SKIP() << why;
    ServerFixture f;
    f.mirrors = {m.nginx.url() + "/one"};
    f.chunkLists = false;
    ASSERT_EQ(f.start("mirror-ranges", UnchunkedFiles()), "");
    m.link("one", f.root + "release");
    TempFolder gameFolder("mirror-ranges-game");
    std::string game = gameFolder.folder();
    GameUpdater updater;
    const uint32_t rangeBytes = 3 << 20;
    auto seen = UseMirrors(updater, "", 10, rangeBytes);
    ASSERT_EQ(RunAndInstall(updater, f.port(), game), UpdateState::ReadyToInstall) << updater.errorText();
    for (const auto& [name, bytes] : UnchunkedFiles()) EXPECT_EQ(ReadBytes(game + name), bytes) << name;
    EXPECT_EQ(seen->chunkRequests, 0);
    EXPECT_EQ(seen->objectRequests, 0);
    EXPECT_TRUE(seen->log.empty()) << seen->logText();
    // The big file in ranges of rangeBytes, each byte once; the oddly named one at its encoded name.
    const std::string accessLog = m.nginx.prefix + "/logs/access.log";
    RangesServed big = RangesOf(accessLog, "/one/files/big.pak");
    const uint64_t bigSize = UnchunkedFiles()[0].second.size();
    EXPECT_EQ(big.count, (bigSize + rangeBytes - 1) / rangeBytes);
    EXPECT_EQ(big.bytes, bigSize);
    EXPECT_EQ(RangesOf(accessLog, "/one/files/data/a%20name%20with%20spaces%20%26%20100%25.txt").count, 1)
        << ReadBytes(accessLog);
}

TEST(MirrorUpdate, AFileOfChunksComesInSeveralRangesWithChunksAcrossTheirEnds) {
    // Ranges of an odd length, so that chunks are cut from the ends of two ranges.
    Mirrors m;
    std::string why = m.start();
    if (!why.empty()) GTEST_SKIP() << why;
    ServerFixture f;
    f.mirrors = {m.nginx.url() + "/one"};
    ASSERT_EQ(f.start("mirror-chunk-ranges", Files()), "");
    m.link("one", f.root + "release");
    TempFolder gameFolder("mirror-chunk-ranges-game");
    std::string game = gameFolder.folder();
    GameUpdater updater;
    const uint32_t rangeBytes = 700001;
    auto seen = UseMirrors(updater, "", 10, rangeBytes);
    ASSERT_EQ(RunAndInstall(updater, f.port(), game), UpdateState::ReadyToInstall) << updater.errorText();
    for (const auto& [name, bytes] : Files()) EXPECT_EQ(ReadBytes(game + name), bytes) << name;
    EXPECT_EQ(seen->objectRequests, 0);
    EXPECT_EQ(seen->chunkRequests, 0);
    EXPECT_TRUE(seen->log.empty()) << seen->logText();
    RangesServed big = RangesOf(m.nginx.prefix + "/logs/access.log", "/one/files/big.pak");
    const uint64_t bigSize = Files()[0].second.size();
    EXPECT_EQ(big.count, (bigSize + rangeBytes - 1) / rangeBytes);
    EXPECT_EQ(big.bytes, bigSize);
}

TEST(MirrorUpdate, ACutDownloadResumesFromTheMirrorWithARangeOfWhatItLacks) {
    Mirrors m;
    std::string why = m.start();
    if (!why.empty()) GTEST_SKIP() << why;
    ServerFixture f;
    f.mirrors = {m.nginx.url() + "/one"};
    f.chunkLists = false;
    ASSERT_EQ(f.start("mirror-resume", UnchunkedFiles()), "");
    m.link("one", f.root + "release");
    TempFolder gameFolder("mirror-resume-game");
    std::string game = gameFolder.folder();
    const std::string& big = UnchunkedFiles()[0].second;

    // The first run takes three pieces of the big file from the game server and is cut there.
    auto first = std::make_unique<GameUpdater>();
    first->backgroundDownload = false;
    holdBackAfter(*first, 3 * ChunkSize);
    first->start("127.0.0.1", f.port(), game, {}, {});
    ASSERT_TRUE(PollUntil(
        [&] {
            first->step();
            first->pumpFor(0.002);
        },
        [&] { return first->bytesReceived() >= 3 * ChunkSize || first->state() > UpdateState::Downloading; }));
    ASSERT_EQ(first->state(), UpdateState::Downloading) << first->errorText();
    first.reset();
    uint64_t held = 0;
    for (const auto& item : fs::recursive_directory_iterator(game + "update"))
        if (item.path().extension() == ".vantor-part") held += item.file_size();
    ASSERT_EQ(held, 3 * ChunkSize);

    GameUpdater second;
    auto seen = UseMirrors(second);
    ASSERT_EQ(RunAndInstall(second, f.port(), game), UpdateState::ReadyToInstall) << second.errorText();
    for (const auto& [name, bytes] : UnchunkedFiles()) EXPECT_EQ(ReadBytes(game + name), bytes) << name;
    EXPECT_EQ(seen->chunkRequests, 0);
    EXPECT_TRUE(seen->log.empty()) << seen->logText();
    // Only what the part file lacked was asked of the mirror.
    RangesServed served = RangesOf(m.nginx.prefix + "/logs/access.log", "/one/files/big.pak");
    EXPECT_EQ(served.bytes, big.size() - held);
    EXPECT_EQ(second.downloadTotal(), big.size() - held + UnchunkedFiles()[1].second.size());
}

TEST(MirrorUpdate, AMirrorServingWrongBytesInARangeIsDroppedAndTheBytesComeFromElsewhere) {
    // With chunk lists each chunk cut from a range is checked on its own; without, the whole file.
    for (bool chunkLists : {false, true}) {
        SCOPED_TRACE(chunkLists ? "chunk lists" : "no chunk lists");
        Mirrors m;
        std::string why = m.start();
        if (!why.empty()) GTEST_SKIP() << why;
        ServerFixture f;
        f.mirrors = {m.nginx.url() + "/bad", m.nginx.url() + "/good"};
        f.chunkLists = chunkLists;
        ASSERT_EQ(f.start("mirror-bad-range", UnchunkedFiles()), "");
        m.link("good", f.root + "release");
        // The bad mirror's copy of every file has one byte changed deep inside it, same sizes;
        // its objects are right.
        fs::copy(f.root + "release", m.www + "/bad", fs::copy_options::recursive);
        for (const auto& [name, bytes] : UnchunkedFiles()) {
            if (bytes.empty()) continue;
            std::string changed = bytes;
            changed[changed.size() * 2 / 3] ^= 0x20;
            fs::remove(m.www + "/bad/files/" + name);
            WriteBytes(m.www + "/bad/files/" + name, changed);
        }
        TempFolder gameFolder("mirror-bad-range-game");
        std::string game = gameFolder.folder();
        GameUpdater updater;
        auto seen = UseMirrors(updater);
        ASSERT_EQ(RunAndInstall(updater, f.port(), game), UpdateState::ReadyToInstall) << updater.errorText();
        for (const auto& [name, bytes] : UnchunkedFiles()) EXPECT_EQ(ReadBytes(game + name), bytes) << name;
        ASSERT_EQ(seen->log.size(), 1u) << seen->logText();
        EXPECT_NE(seen->log[0].find("mirror " + m.nginx.url() + "/bad dropped for this run: "), std::string::npos)
            << seen->log[0];
        EXPECT_NE(seen->log[0].find(chunkLists ? " do not match chunk " : " does not match the signed list"),
                  std::string::npos)
            << seen->log[0];
        EXPECT_EQ(seen->chunkRequests, 0) << "the good mirror served all the bad one did not";
        EXPECT_EQ(seen->objectRequests, 0);
    }
}
