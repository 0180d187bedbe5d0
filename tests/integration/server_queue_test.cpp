// How much the server leaves queued for one peer: NetServerHost's count of unacknowledged bytes,
// and the update service holding back the chunks of a peer that stops acknowledging.
#include <gtest/gtest.h>

#include <algorithm>

#include "net/net_host.h"
#include "net/server_host.h"
#include "tests/integration/server_fixture.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/run_updater.h"
#include "update/game_updater.h"
#include "update/update_messages.h"

TEST(ServerHostQueue, CountsWhatThePeerHasNotAcknowledged) {
    NetServerHost server;
    ASSERT_EQ(server.listen("127.0.0.1", 0, 4), "");
    NetHost client;
    ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
    NetEvent serverEvent, clientEvent;
    int32_t id = -1;
    bool clientUp = false;
    ASSERT_TRUE(PollUntil(
        [&] {
            while (server.service(serverEvent, 0))
                if (serverEvent.kind == NetEventKind::Connected) id = serverEvent.peerId;
            while (client.service(clientEvent, 0))
                if (clientEvent.kind == NetEventKind::Connected) clientUp = true;
            client.flush();
        },
        [&] { return id >= 0 && clientUp; }));
    EXPECT_EQ(server.queuedBytes(id), 0u);
    EXPECT_EQ(server.queuedBytes(id + 1), 0u) << "an unknown peer has nothing queued";

    // The client does not service its host, so nothing gets acknowledged: whether a byte is still
    // waiting or already in transit, it counts. A 100000-byte message goes out in many fragments.
    std::vector<uint8_t> big(100000, 7), small(5000, 8), one(1, 9);
    server.sendPlain(id, big, true);
    server.sendPlain(id, small, true);
    EXPECT_EQ(server.queuedBytes(id), 105000u);
    server.flush();
    server.sendPlain(id, one, true);
    server.service(serverEvent, 0);
    EXPECT_EQ(server.queuedBytes(id), 105001u);

    // Once the client has taken them and its acknowledgements are in, nothing is left.
    size_t received = 0;
    ASSERT_TRUE(PollUntil(
        [&] {
            while (client.service(clientEvent, 0))
                if (clientEvent.kind == NetEventKind::Received) ++received;
            client.flush();
            while (server.service(serverEvent, 0)) {}
        },
        [&] { return received == 3 && server.queuedBytes(id) == 0; }))
        << received << " messages, " << server.queuedBytes(id) << " bytes queued";
}

// A peer that sends thousands of chunk requests and never acknowledges an answer keeps at most
// MaxQueuedBytesPerPeer queued and MaxDeferredChunkRequestsPerPeer requests waiting, while a
// launcher beside it downloads the release; once the flooder reads again, the waiting requests
// are served as its acknowledgements come in, and the dropped ones never are.
TEST(ServerChunkQueue, AFlooderThatNeverAcknowledgesStaysBoundedBesideANormalDownload) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"f", PatternBytes(ChunkSize, 1)},                   // what the flooder asks for, one chunk
        {"game.bin", PatternBytes(5 * ChunkSize + 777, 2)},  // six chunks, the last one short
    };
    ServerFixture f;
    f.adjust = [](ServerConfig& config) { config.networkThreads = 1; };
    ASSERT_EQ(f.start("flood", files, "1.0 (test)", false), "");
    GameServer& s = f.server;
    NetworkShard& net = *s.shards.front();

    NetHost flooder;
    NetEvent event;
    ASSERT_TRUE(flooder.connect("127.0.0.1", f.port()));
    bool up = false;
    ASSERT_TRUE(PollUntil(
        [&] {
            ServeOnce(s, 0);
            while (flooder.service(event, 0))
                if (event.kind == NetEventKind::Connected) up = true;
            flooder.flush();
        },
        [&] { return up && net.peers.size() == 1; }));
    const int32_t id = net.peers.begin()->first;

    size_t peakQueued = 0, peakWaiting = 0;
    auto serveAndWatch = [&] {
        ServeOnce(s, 0);
        peakQueued = std::max(peakQueued, net.host.queuedBytes(id));
        auto peer = net.peers.find(id);
        if (peer != net.peers.end()) peakWaiting = std::max(peakWaiting, peer->second.deferredChunks.size());
    };
    // From here on the flooder only pushes its requests out; it never services its host, so
    // it acknowledges nothing. Small batches, so the server's socket buffer takes every one.
    std::vector<uint8_t> message = encodeUpdateListRequest();
    flooder.send(0, message, true);
    message = encodeChunkRequest("f", 0);
    const int floodRequests = 5000;
    for (int i = 0; i < floodRequests; ++i) {
        flooder.send(0, message, true);
        if (i % 50 == 49) {
            flooder.flush();
            serveAndWatch();
            serveAndWatch();
        }
    }
    flooder.flush();
    for (int i = 0; i < 20; ++i) serveAndWatch();
    ASSERT_EQ(net.peers.count(id), 1u) << "the flooder stays connected";
    EXPECT_EQ(net.peers[id].deferredChunks.size(), MaxDeferredChunkRequestsPerPeer) << "the flood reached the server";

    std::string game = f.root + "game/";
    fs::create_directories(game);
    GameUpdater updater;
    ASSERT_EQ(RunToEnd(updater, f.port(), game, 60000, serveAndWatch), UpdateState::ReadyToInstall)
        << updater.errorText();
    ASSERT_TRUE(updater.installStaged(10)) << updater.errorText();
    for (const auto& [name, bytes] : files) EXPECT_EQ(ReadBytes(game + name), bytes) << name;

    EXPECT_LE(peakQueued, MaxQueuedBytesPerPeer);
    EXPECT_GE(peakQueued, ChunkSize) << "at least one answer was waiting for the flooder";
    EXPECT_EQ(peakWaiting, MaxDeferredChunkRequestsPerPeer);

    // The flooder reads again: what was queued and what was waiting arrives, nothing more.
    size_t chunks = 0;
    ASSERT_TRUE(PollUntil(
        [&] {
            while (flooder.service(event, 0))
                if (event.kind == NetEventKind::Received && !event.data.empty() && event.data[0] == FileChunkType)
                    ++chunks;
            flooder.flush();
            serveAndWatch();
        },
        // A bound, not a wait: 2048 answers of 256 KiB take seconds, and under ThreadSanitizer
        // about twenty.
        [&] { return net.peers[id].deferredChunks.empty() && net.host.queuedBytes(id) == 0; }, 120000))
        << chunks << " chunks";
    while (flooder.service(event, 0))
        if (event.kind == NetEventKind::Received && !event.data.empty() && event.data[0] == FileChunkType) ++chunks;
    EXPECT_GT(chunks, MaxDeferredChunkRequestsPerPeer);
    EXPECT_LE(chunks, MaxDeferredChunkRequestsPerPeer + MaxQueuedBytesPerPeer / ChunkSize);
    EXPECT_LE(peakQueued, MaxQueuedBytesPerPeer);
}

// Answers join a peer's queue while those queued since it was last all sent come to one chunk's
// bytes: the small answers of a release of small files leave many in one turn (one each turn
// held a launcher 1,000 files of 16 KiB at a turn per answer), a full chunk waits for the next.
TEST(ServerChunkQueue, SmallAnswersLeaveManyInOneTurnAndChunksOneAtATime) {
    struct Case {
        const char* name;
        size_t fileSize;
        int requests;
        int answersInFirstTurn;
    };
    for (const Case& c : {Case{"small", 2000, 20, 20}, Case{"chunk", ChunkSize, 3, 1}}) {
        SCOPED_TRACE(c.name);
        ServerFixture f;
        f.adjust = [](ServerConfig& config) { config.networkThreads = 1; };
        ASSERT_EQ(f.start(std::string("turn-") + c.name, {{"f", PatternBytes(c.fileSize, 3)}}, "1.0 (test)", false),
                  "");
        GameServer& s = f.server;
        NetworkShard& net = *s.shards.front();
        NetHost client;
        NetEvent event;
        ASSERT_TRUE(client.connect("127.0.0.1", f.port()));
        bool up = false;
        ASSERT_TRUE(PollUntil(
            [&] {
                ServeOnce(s, 0);
                while (client.service(event, 0))
                    if (event.kind == NetEventKind::Connected) up = true;
                client.flush();
            },
            [&] { return up && net.peers.size() == 1 && net.host.queuedBytes(net.peers.begin()->first) == 0; }))
            << "connected, and the hello acknowledged";
        const int32_t id = net.peers.begin()->first;
        // The requests leave in one datagram and the client acknowledges nothing from here on,
        // so what the first turn that takes them queues stays counted.
        std::vector<uint8_t> message = encodeChunkRequest("f", 0);
        for (int i = 0; i < c.requests; ++i) client.send(0, message, true);
        client.flush();
        auto taken = [&] {
            const PeerSession& peer = net.peers.at(id);
            return net.host.queuedBytes(id) > 0 || !peer.deferredChunks.empty();
        };
        for (int turn = 0; turn < 100 && !taken(); ++turn) ServeOnce(s, 100);
        ASSERT_TRUE(taken()) << "the requests reached the server";
        const size_t answerBytes = FileChunkHeaderBytes + 1 + c.fileSize;
        EXPECT_EQ(net.host.queuedBytes(id), c.answersInFirstTurn * answerBytes);
        EXPECT_EQ(net.peers.at(id).deferredChunks.size(), size_t(c.requests - c.answersInFirstTurn));
    }
}
