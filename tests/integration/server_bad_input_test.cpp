// Bad input against vantor-server: hostile chunk requests, garbage of every message type, and
// connections that never finish the handshake. The server must keep serving everyone else.
#include "tests/integration/server_fixture.h"

#include "net/messages.h"
#include "net/net_host.h"
#include "net/secure_channel.h"
#include "update/update_messages.h"

#include <memory>
#include <random>

namespace {

// A plain connection that collects everything the server sends.
struct PlainClient {
    NetHost net;
    NetEvent event;
    bool connected = false, disconnected = false;
    std::vector<std::vector<uint8_t>> received;
    void start(uint16_t port) { ASSERT_TRUE(net.connect("127.0.0.1", port)); }
    void pump() {
        while (net.service(event, 0)) {
            if (event.kind == NetEventKind::Connected) connected = true;
            if (event.kind == NetEventKind::Disconnected) disconnected = true;
            if (event.kind == NetEventKind::Received) received.push_back(event.data);
        }
        net.flush();
    }
    size_t countOfType(uint8_t type) const {
        size_t n = 0;
        for (const auto& m : received) n += !m.empty() && m[0] == type;
        return n;
    }
};

TEST(ServerBadInput, ChunkRequestsOutsideTheListAreNeverAnswered) {
    ServerFixture f;
    ASSERT_EQ(f.start("chunks", {{"vantor.exe", std::string(1000, 'g')}}), "");
    WriteBytes(f.root + "secret.txt", "not for players");
    PlainClient c;
    c.start(f.port());
    ASSERT_TRUE(PollUntil([&] { c.pump(); }, [&] { return c.connected && c.countOfType(10) == 1; }));
    std::vector<uint8_t> listRequest = encodeUpdateListRequest();
    c.net.send(0, listRequest, true);
    ASSERT_TRUE(PollUntil([&] { c.pump(); },
                          [&] { return c.countOfType(UpdateListType) == 1 && c.countOfType(ListSignatureType) == 1; }));

    struct Bad {
        std::string name;
        uint32_t offset;
    } bad[] = {
        {"../../secret.txt", 0},    {"../secret.txt", 0}, {"files/../../secret.txt", 0},
        {f.root + "secret.txt", 0}, {"/etc/passwd", 0},   {"missing.txt", 0},
        {"VANTOR.EXE", 0},          {"vantor.exe/", 0},   {"", 0},
        {"vantor.exe", 1000},       {"vantor.exe", 1001}, {"vantor.exe", 0xffffffffu},
    };
    for (const Bad& b : bad) {
        std::vector<uint8_t> m = encodeChunkRequest(b.name, b.offset);
        c.net.send(0, m, true);
    }
    // Truncated chunk requests too.
    for (size_t cut = 1; cut < 8; ++cut) {
        std::vector<uint8_t> m = encodeChunkRequest("vantor.exe", 0);
        m.resize(cut);
        c.net.send(0, m, true);
    }
    std::vector<uint8_t> good = encodeChunkRequest("vantor.exe", 990);
    c.net.send(0, good, true);
    // Replies keep the order of the requests, so anything wrongly answered arrives before this one.
    ASSERT_TRUE(PollUntil([&] { c.pump(); }, [&] { return c.countOfType(FileChunkType) >= 1; }));
    c.pump();
    ASSERT_EQ(c.countOfType(FileChunkType), 1u);
    FileChunk chunk;
    for (const auto& m : c.received)
        if (m[0] == FileChunkType) {
            ASSERT_TRUE(decodeFileChunk(m, chunk));
        }
    EXPECT_EQ(chunk.name, "vantor.exe");
    EXPECT_EQ(chunk.offset, 990u);
    EXPECT_EQ(chunk.fileSize, 1000u);
    EXPECT_EQ(chunk.data.size(), 10u);
}

TEST(ServerBadInput, GarbageOfEveryTypeLeavesTheServerServing) {
    ServerFixture f;
    // One account worker takes requests in the order they came, so anything wrongly taken as a
    // request is answered before the requests that follow it.
    f.adjust = [](ServerConfig& config) { config.workers = 1; };
    ASSERT_EQ(f.start("garbage", {{"vantor.exe", "game"}}), "");
    std::mt19937 rng(42);
    auto garbage = [&](uint8_t type) {
        std::vector<uint8_t> m(1 + rng() % 80);
        for (auto& b : m) b = static_cast<uint8_t>(rng());
        m[0] = type;
        return m;
    };
    // In the clear, before any handshake.
    PlainClient plain;
    plain.start(f.port());
    ASSERT_TRUE(PollUntil([&] { plain.pump(); }, [&] { return plain.connected; }));
    for (int round = 0; round < 4; ++round)
        for (int t = 0; t < 256; ++t) {
            if (t == 60) continue;  // a real list request; answered, and harmless
            std::vector<uint8_t> m = garbage(static_cast<uint8_t>(t));
            plain.net.send(0, m, true);
        }
    // Sealed, after the handshake: every type again, and cut-off account requests.
    LinkClient sealed;
    ASSERT_TRUE(sealed.connect(f));
    for (int round = 0; round < 4; ++round)
        for (int t = 0; t < 256; ++t) {
            std::vector<uint8_t> m = garbage(static_cast<uint8_t>(t));
            sealed.link.transport.send(0, m, true);
        }
    AccountRequest request;
    request.kind = AccountRequestKind::PlayAsGuest;
    request.sessionNonce = sealed.link.sessionNonce;
    std::vector<uint8_t> whole = encodeAccountRequest(request, sealed.link.serverStaticKey);
    for (size_t cut = 1; cut < whole.size(); cut += 7) {
        std::vector<uint8_t> m(whole.begin(), whole.begin() + static_cast<long>(cut));
        sealed.link.transport.send(0, m, true);
    }
    auto pumpBoth = [&] {
        plain.pump();
        sealed.link.poll();
    };
    // The server answers each connection in order: once the list is here, all the plain garbage
    // was read; once the sealed client's own request is answered, all of its garbage was, and the
    // one worker has handled whatever either sent before.
    std::vector<uint8_t> listRequest = encodeUpdateListRequest();
    plain.net.send(0, listRequest, true);
    ASSERT_TRUE(PollUntil(pumpBoth, [&] { return plain.countOfType(UpdateListType) == 1; }));
    AccountRequestInput in;
    bool inFlight = false;
    sealed.link.sendAccountRequest(AccountRequestKind::PlayAsGuest, in, inFlight);
    ASSERT_TRUE(inFlight);
    ASSERT_TRUE(PollUntil(pumpBoth, [&] { return !sealed.link.replies.empty(); }));
    // An answer to the plain garbage would have left before a second list.
    plain.net.send(0, listRequest, true);
    ASSERT_TRUE(PollUntil(pumpBoth, [&] { return plain.countOfType(UpdateListType) == 2; }));
    EXPECT_EQ(sealed.link.replies.size(), 1u) << "garbage was answered as an account request";
    EXPECT_TRUE(sealed.link.replies.front().ok) << "the sealed client itself is still served";
    EXPECT_EQ(plain.countOfType(static_cast<uint8_t>(MessageType::AccountReply)), 0u);
    EXPECT_EQ(plain.countOfType(static_cast<uint8_t>(MessageType::DocumentMessage)), 0u);

    // Everyone else is still served.
    LinkClient fresh;
    ASSERT_TRUE(fresh.connect(f));
    AccountReply reply;
    ASSERT_TRUE(fresh.ask(AccountRequestKind::PlayAsGuest, in, reply));
    EXPECT_TRUE(reply.ok);
}

// Account data and documents travel only over a secured link. A request sealed to the server
// exactly as a launcher seals it, but sent on a connection that never finished its handshake,
// changes nothing and gets no answer, and neither does a document request there.
TEST(ServerBadInput, RequestsOnALinkThatWasNeverSecuredAreNotHandled) {
    ServerFixture f;
    // One account worker takes requests in the order they came, so a request that was wrongly
    // taken would be handled before the player's below.
    f.adjust = [](ServerConfig& config) { config.workers = 1; };
    ASSERT_EQ(f.start("unsecured", {{"vantor.exe", "game"}}), "");
    PlainClient c;
    c.start(f.port());
    const uint8_t hello = static_cast<uint8_t>(MessageType::ServerHello);
    ASSERT_TRUE(PollUntil([&] { c.pump(); }, [&] { return c.connected && c.countOfType(hello) == 1; }));
    ServerHello h;
    for (const auto& m : c.received) {
        if (m[0] == hello) {
            ASSERT_TRUE(decodeServerHello(m, h));
        }
    }

    AccountRequest r;
    r.kind = AccountRequestKind::SignUp;
    r.sessionNonce = h.sessionNonce;
    r.username = "eve_plain";
    r.credential = "eve's password";
    r.email = "eve@example.org";
    r.nickname = "Eve";
    r.replyPublicKey = publicHalf(makeKeyPair());
    r.termsVersion = r.privacyVersion = 1;
    std::vector<uint8_t> request = encodeAccountRequest(r, h.serverStaticKey);
    c.net.send(0, request, true);
    std::vector<uint8_t> document = encodeDocumentRequest(DocumentKind::TermsOfService);
    c.net.send(0, document, true);
    // The server answers in order, so once this list is here the two requests above were read.
    std::vector<uint8_t> listRequest = encodeUpdateListRequest();
    c.net.send(0, listRequest, true);
    ASSERT_TRUE(PollUntil([&] { c.pump(); }, [&] { return c.countOfType(UpdateListType) == 1; }));

    LinkClient player;
    ASSERT_TRUE(player.connect(f));
    AccountReply reply =
        player.answer(AccountRequestKind::SignUp, SignUpInput("eve_plain", "eve@example.org", "Eve", "eve's password"));
    EXPECT_EQ(reply.message, "Account created: we mailed a code to eve@example.org");
    EXPECT_EQ(f.mailCount(), 1u);
    // An answer to the unsecured connection would have left before its second list.
    c.net.send(0, listRequest, true);
    ASSERT_TRUE(PollUntil([&] { c.pump(); }, [&] { return c.countOfType(UpdateListType) == 2; }));
    EXPECT_EQ(c.countOfType(static_cast<uint8_t>(MessageType::AccountReply)), 0u);
    EXPECT_EQ(c.countOfType(static_cast<uint8_t>(MessageType::DocumentMessage)), 0u);
}

// --max-clients holds over every address: clients from several addresses, each well inside its
// own share, fill the server, the next one is turned away, and a place that comes free is taken.
TEST(ServerBadInput, TheClientCapHoldsAcrossAddresses) {
    ServerFixture f;
    f.adjust = [](ServerConfig& config) {
        config.maxClients = 6;
        config.addressLimits.connectionsPerAddress = 3;
    };
    ASSERT_EQ(f.start("max-clients", {{"vantor.exe", "game"}}), "");
    std::vector<std::unique_ptr<LinkClient>> clients;
    auto connectFrom = [&](const std::string& address) {
        clients.push_back(std::make_unique<LinkClient>());
        clients.back()->link.transport.localAddress = address;
        return clients.back()->connect(f);
    };
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(connectFrom("127.0.0." + std::to_string(2 + i / 2))) << "client " << i << " of 6";
    EXPECT_EQ(f.server.peerCount.load(), 6u);
    EXPECT_FALSE(connectFrom("127.0.0.9")) << "a seventh client got in";
    EXPECT_EQ(f.server.peerCount.load(), 6u);
    clients.front()->link.close();
    ASSERT_TRUE(PollUntil([] {}, [&] { return f.server.peerCount.load() == 5; }));
    EXPECT_TRUE(connectFrom("127.0.0.9")) << "the place that came free was not given";
}

TEST(ServerBadInput, UnfinishedHandshakesAreCappedAndTimedOut) {
    SharedTestClock clock;
    ServerFixture f;
    f.clock = &clock;
    // One host of 256 peers, and no limit per address: every silent connection comes from here.
    f.adjust = [](ServerConfig& config) {
        config.maxClients = 256;
        config.networkThreads = 1;
        config.addressLimits.connectionsPerAddress = 4095;
        config.addressLimits.attemptsPerSecond = config.addressLimits.attemptBurst = 1e6;
    };
    ASSERT_EQ(f.start("handshakes", {{"vantor.exe", "game"}}), "");
    // Five waves of silent connections, each more than the cap on unfinished handshakes (half of
    // 256 peers): a thousand in all. The server's table never grows past the cap.
    std::vector<std::unique_ptr<PlainClient>> silent;
    size_t most = 0;
    for (int wave = 0; wave < 5; ++wave) {
        silent.clear();  // the previous wave goes away without a handshake
        for (int i = 0; i < 200; ++i) {
            silent.push_back(std::make_unique<PlainClient>());
            silent.back()->start(f.port());
        }
        PollUntil(
            [&] {
                for (auto& c : silent) c->pump();
                most = std::max(most, f.server.peerCount.load());
            },
            [&] {
                size_t done = 0;
                for (auto& c : silent) done += c->connected || c->disconnected;
                return done == silent.size();
            },
            20000);
    }
    EXPECT_LE(most, 129u);
    EXPECT_LE(f.server.peerCount.load(), 128u);

    // A real player still gets in and is served.
    LinkClient player;
    ASSERT_TRUE(player.connect(f));
    AccountReply reply;
    ASSERT_TRUE(player.ask(AccountRequestKind::PlayAsGuest, AccountRequestInput{}, reply));
    EXPECT_TRUE(reply.ok);

    // After the handshake time the silent ones are gone; the secured player stays.
    clock.advance(HandshakeSeconds + 1);
    EXPECT_TRUE(PollUntil(
        [&] {
            for (auto& c : silent) c->pump();
            player.link.poll();
        },
        [&] { return f.server.peerCount.load() == 1; }, 10000))
        << f.server.peerCount.load();
    ASSERT_TRUE(player.ask(AccountRequestKind::PlayAsGuest, AccountRequestInput{}, reply));
    EXPECT_TRUE(reply.ok);
}

}  // namespace

namespace {

// An update connection that asks for the list and then for nothing is dropped once it has been
// quiet for the idle time; a secured account link that says nothing for hours stays, and so does
// an updater that keeps asking.
TEST(ServerIdle, QuietUpdateConnectionsGoAndQuietAccountLinksStay) {
    SharedTestClock clock;
    ServerFixture f;
    f.clock = &clock;
    f.adjust = [](ServerConfig& config) {
        config.updateIdleSeconds = 60;
        config.networkThreads = 1;  // One sweep goes over every peer
    };
    ASSERT_EQ(f.start("idle", {{"vantor.exe", "game"}}), "");
    LinkClient link;
    ASSERT_TRUE(link.connect(f));
    PlainClient quiet, busy, early, late;
    std::vector<uint8_t> listRequest = encodeUpdateListRequest(), chunkRequest = encodeChunkRequest("vantor.exe", 0);
    auto pumpAll = [&] {
        link.link.poll();
        for (PlainClient* c : {&quiet, &busy, &early, &late}) c->pump();
    };
    // A connection that says nothing after the server's hello goes once it has waited longer
    // than HandshakeSeconds: its going shows that the server swept its peers at the time the
    // test set, and a request sent after that is read once the sweep is over.
    const uint8_t hello = static_cast<uint8_t>(MessageType::ServerHello);
    auto connectWitness = [&](PlainClient& witness) {
        witness.start(f.port());
        return PollUntil(pumpAll, [&] { return witness.countOfType(hello) == 1; });
    };
    quiet.start(f.port());
    busy.start(f.port());
    ASSERT_TRUE(PollUntil(pumpAll, [&] { return quiet.connected && busy.connected; }));
    quiet.net.send(0, listRequest, true);
    busy.net.send(0, listRequest, true);
    ASSERT_TRUE(PollUntil(
        pumpAll, [&] { return quiet.countOfType(UpdateListType) == 1 && busy.countOfType(UpdateListType) == 1; }));

    // Just short of the idle time, with the busy updater asking for a chunk on the way.
    clock.advance(38.5);
    ASSERT_TRUE(connectWitness(early));
    clock.advance(1.5);
    busy.net.send(0, chunkRequest, true);
    ASSERT_TRUE(PollUntil(pumpAll, [&] { return busy.countOfType(FileChunkType) == 1; }));
    clock.advance(19);  // 59 s since the quiet one asked, 20.5 s since the witness came
    ASSERT_TRUE(PollUntil(pumpAll, [&] { return early.disconnected; })) << "no sweep at 59 s";
    AccountReply reply;
    ASSERT_TRUE(link.ask(AccountRequestKind::PlayAsGuest, AccountRequestInput{}, reply));
    EXPECT_FALSE(quiet.disconnected);
    EXPECT_EQ(f.server.peerCount.load(), 3u);

    clock.advance(2);  // 61 s since the quiet one asked, 21 s since the busy one did
    EXPECT_TRUE(PollUntil(pumpAll, [&] { return f.server.peerCount.load() == 2; })) << f.server.peerCount.load();
    EXPECT_TRUE(PollUntil(pumpAll, [&] { return quiet.disconnected; }));
    EXPECT_FALSE(busy.disconnected);

    // Hours later the account link is still up and answers.
    ASSERT_TRUE(connectWitness(late));
    clock.advance(6 * 3600);
    ASSERT_TRUE(PollUntil(pumpAll, [&] { return late.disconnected; })) << "no sweep hours later";
    ASSERT_TRUE(link.ask(AccountRequestKind::PlayAsGuest, AccountRequestInput{}, reply));
    EXPECT_TRUE(reply.ok);
}

}  // namespace
