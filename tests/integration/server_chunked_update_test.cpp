// Updates by chunks against vantor-server: a first install and a patch take only the chunks the
// launcher lacks, each once; a damaged object is refused with nothing installed; a release whose
// objects are gone is still installed, whole.
#include "tests/integration/server_fixture.h"
#include "tests/support/forwarding_source.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/run_updater.h"

#include "update/chunk_object.h"
#include "update/chunking.h"
#include "update/game_updater.h"
#include "update/server_source.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>

namespace {

std::set<ChunkDigest> ChunksOf(const std::string& bytes) {
    ChunkList list;
    size_t at = 0;
    EXPECT_TRUE(cutChunks(
        [&](std::span<uint8_t> into) -> long {
            size_t n = std::min(into.size(), bytes.size() - at);
            std::memcpy(into.data(), bytes.data() + at, n);
            at += n;
            return static_cast<long>(n);
        },
        list));
    std::set<ChunkDigest> out;
    for (const ChunkEntry& c : list.chunks) out.insert(c.digest);
    return out;
}

// The game server, with every request the run makes of it written down. A run's source is
// closed on the download's worker after the run has ended, so what it wrote is read through
// closed(), which waits for that.
struct Recorded {
    std::map<ChunkDigest, int> objectsAsked;  // Pieces asked for at offset 0, by object
    int chunkRequests = 0;
    uint64_t bytesTaken = 0;

    std::mutex lock;
    std::condition_variable changed;
    int sourcesOpen = 0;

    // This record, once every source the run opened is closed.
    const Recorded& closed() {
        std::unique_lock<std::mutex> hold(lock);
        EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return sourcesOpen == 0; }))
            << "the run's source was never closed";
        return *this;
    }
};

class RecordingSource final : public ForwardingSource {
public:
    RecordingSource(std::unique_ptr<UpdateSource> inner, std::shared_ptr<Recorded> record)
        : ForwardingSource(std::move(inner)), record(std::move(record)) {
        std::lock_guard<std::mutex> hold(this->record->lock);
        ++this->record->sourcesOpen;
    }
    ~RecordingSource() override {
        std::lock_guard<std::mutex> hold(record->lock);
        record->bytesTaken += inner->bytesTaken();
        --record->sourcesOpen;
        record->changed.notify_all();
    }
    void askForChunk(const std::string& name, uint32_t offset) override {
        ++record->chunkRequests;
        inner->askForChunk(name, offset);
    }
    void askForObject(const ChunkDigest& digest, uint32_t offset) override {
        if (offset == 0) ++record->objectsAsked[digest];
        inner->askForObject(digest, offset);
    }

private:
    std::shared_ptr<Recorded> record;
};

std::shared_ptr<Recorded> Record(GameUpdater& updater) {
    auto record = std::make_shared<Recorded>();
    updater.openSource = [record](const std::string& host, uint16_t port) -> std::unique_ptr<UpdateSource> {
        std::unique_ptr<UpdateSource> inner = openServerSource(host, port);
        if (!inner) return nullptr;
        return std::make_unique<RecordingSource>(std::move(inner), record);
    };
    return record;
}

}  // namespace

TEST(ChunkedUpdate, FetchesEachMissingChunkOnceAndNothingTheLauncherHolds) {
    const std::string shared = PatternBytes(300 * 1024, 1);
    std::string text;
    for (int i = 0; text.size() < 600 * 1024; ++i) text += "vertex " + std::to_string(i % 977) + " 0.5 1.0\n";
    std::string big = PatternBytes(2 * 1024 * 1024, 2);
    std::vector<std::pair<std::string, std::string>> v1 = {
        {"big.pak", big},
        {"a.pak", shared + PatternBytes(1000, 3)},
        {"b.pak", PatternBytes(2000, 4) + shared},  // most of its chunks are a.pak's too
        {"mesh.txt", text},
        {"empty.txt", ""},
    };
    TempFolder gameFolder("chunked-game");
    std::string game = gameFolder.folder();
    std::string total;
    {
        ServerFixture f;
        ASSERT_EQ(f.start("chunked-v1", v1), "");
        GameUpdater updater;
        auto record = Record(updater);
        ASSERT_EQ(RunAndInstall(updater, f.port(), game), UpdateState::ReadyToInstall) << updater.errorText();
        for (const auto& [name, bytes] : v1) EXPECT_EQ(ReadBytes(game + name), bytes) << name;
        const Recorded& seen = record->closed();
        EXPECT_EQ(seen.chunkRequests, 0) << "every file came by its chunks";
        for (const auto& [digest, times] : seen.objectsAsked) EXPECT_EQ(times, 1) << chunkDigestHex(digest);
        for (const auto& [name, bytes] : v1) total += bytes;
        // The shared chunks came once, and the text came compressed.
        EXPECT_LT(seen.bytesTaken, total.size() - 250 * 1024 - text.size() / 2);
    }

    // A patch: 100 KiB changed in the middle of big.pak, a.pak unchanged, b.pak new.
    std::string big2 = big;
    for (size_t i = 1024 * 1024; i < 1124 * 1024; ++i) big2[i] = static_cast<char>(~big2[i]);
    std::vector<std::pair<std::string, std::string>> v2 = v1;
    v2[0].second = big2;
    v2[2].second = PatternBytes(2000, 5) + shared;
    ServerFixture f;
    ASSERT_EQ(f.start("chunked-v2", v2, "2.0 (test)"), "");
    GameUpdater updater;
    auto record = Record(updater);
    ASSERT_EQ(RunAndInstall(updater, f.port(), game), UpdateState::ReadyToInstall) << updater.errorText();
    for (const auto& [name, bytes] : v2) EXPECT_EQ(ReadBytes(game + name), bytes) << name;
    std::set<ChunkDigest> held = ChunksOf(big);
    for (const std::string& old : {v1[1].second, v1[2].second})
        for (const ChunkDigest& d : ChunksOf(old)) held.insert(d);
    const Recorded& seen = record->closed();
    for (const auto& [digest, times] : seen.objectsAsked) {
        EXPECT_EQ(times, 1);
        EXPECT_EQ(held.count(digest), 0u) << "a chunk the launcher held was fetched: " << chunkDigestHex(digest);
    }
    // The change, the chunks around it, b.pak's first chunk and two chunk lists.
    EXPECT_LT(seen.bytesTaken, 100 * 1024 + 2 * MaxChunkBytes + 2 * MaxChunkBytes);
    EXPECT_EQ(seen.chunkRequests, 0);
}

// A chunk that comes again far along its file (past what is asked for ahead) is fetched once:
// its later places copy it back from the part of the file written before them.
TEST(ChunkedUpdate, AChunkRepeatedFarAlongItsFileIsFetchedOnceAndCopiedFromTheFile) {
    const std::string repeated = PatternBytes(600 * 1024, 7);
    const std::string bytes =
        repeated + PatternBytes(12 * 1024 * 1024, 8) + repeated + PatternBytes(5000, 9) + repeated;
    std::vector<std::pair<std::string, std::string>> files = {{"big.pak", bytes}};
    TempFolder gameFolder("chunked-repeat");
    ServerFixture f;
    ASSERT_EQ(f.start("chunked-repeat", files), "");
    GameUpdater updater;
    auto record = Record(updater);
    ASSERT_EQ(RunAndInstall(updater, f.port(), gameFolder.folder()), UpdateState::ReadyToInstall)
        << updater.errorText();
    EXPECT_EQ(ReadBytes(gameFolder.folder() + "big.pak"), bytes);
    const Recorded& seen = record->closed();
    for (const auto& [digest, times] : seen.objectsAsked) EXPECT_EQ(times, 1) << chunkDigestHex(digest);
    EXPECT_LT(seen.bytesTaken, bytes.size() - repeated.size());
}

// Small files put together from chunks have their chunk lists and chunks asked for ahead of
// their turn: a run of them, one sharing a chunk with another, a larger file amid them, an
// empty one; each object is still fetched once and every file staged whole, in list order.
TEST(ChunkedUpdate, SmallFilesAskedForAheadComeWholeAndEachObjectOnce) {
    const std::string shared = PatternBytes(70 * 1024, 40);
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 60; ++i) files.push_back({"small/" + std::to_string(i), PatternBytes(3000 + 97 * i, 100 + i)});
    files[10].second += shared;
    files[50].second = PatternBytes(100, 7) + shared;
    files[20] = {"large.pak", PatternBytes(900 * 1024, 8)};
    files[30] = {"empty", ""};
    ServerFixture f;
    ASSERT_EQ(f.start("chunked-small", files), "");
    TempFolder gameFolder("chunked-small-game");
    std::string game = gameFolder.folder();
    GameUpdater updater;
    auto record = Record(updater);
    ASSERT_EQ(RunAndInstall(updater, f.port(), game), UpdateState::ReadyToInstall) << updater.errorText();
    for (const auto& [name, bytes] : files) EXPECT_EQ(ReadBytes(game + name), bytes) << name;
    const Recorded& seen = record->closed();
    EXPECT_EQ(seen.chunkRequests, 0);
    for (const auto& [digest, times] : seen.objectsAsked) EXPECT_EQ(times, 1) << chunkDigestHex(digest);
}

TEST(ChunkedUpdate, ADamagedObjectIsRefusedAndObjectsThatAreGoneFallBackToWholeFiles) {
    std::vector<std::pair<std::string, std::string>> files = {{"game.pak", PatternBytes(800 * 1024, 6)}};
    ServerFixture f;
    ASSERT_EQ(f.start("chunked-bad", files), "");
    std::string game = f.root + "game/";
    fs::create_directories(game);

    // One chunk's object with a byte changed: refused, nothing of the file installed.
    ChunkList list;
    ASSERT_TRUE(cutFileChunks(f.root + "source/game.pak", list));
    std::string path = f.root + "release/" + chunkObjectName(list.chunks[1].digest);
    std::string good = ReadBytes(path), bad = good;
    bad[bad.size() / 2] ^= 1;
    WriteBytes(path, bad);
    GameUpdater updater;
    EXPECT_EQ(RunAndInstall(updater, f.port(), game), UpdateState::Failed);
    EXPECT_EQ(updater.errorText(), "A downloaded file was damaged (game.pak): try again");
    EXPECT_FALSE(fs::exists(game + "game.pak"));

    // A release folder whose objects were not copied: the files come whole.
    fs::remove_all(f.root + "release/objects");
    auto record = Record(updater);
    EXPECT_EQ(RunAndInstall(updater, f.port(), game), UpdateState::ReadyToInstall) << updater.errorText();
    EXPECT_EQ(ReadBytes(game + "game.pak"), files[0].second);
    const Recorded& seen = record->closed();
    EXPECT_GT(seen.chunkRequests, 0);
}
