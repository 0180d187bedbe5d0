// NetHost and NetServerHost over real ENet on loopback: library references, the packet filter
// with and without keys, and sends that must do nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <enet/enet.h>

#include "net/net_host.h"
#include "net/server_host.h"
#include "platform/read_only_file.h"
#include "platform/udp_port.h"
#include "tests/support/scripted_peer.h"

namespace {

// Services the client until it reports an event of the wanted kind (or time runs out).
bool waitForEvent(ScriptedPeer& peer, NetHost& client, NetEvent& event, NetEventKind kind) {
    bool seen = false;
    pumpUntil(
        peer,
        [&] {
            while (!seen && client.service(event, 0))
                if (event.kind == kind) seen = true;
            client.flush();
        },
        [&] { return seen; });
    return seen;
}

struct HostFixture : testing::Test {
    ScriptedPeer peer;
    NetHost client;
    NetEvent event;
    void SetUp() override { ASSERT_EQ(peer.start(), ""); }
    void connectClient() {
        ASSERT_TRUE(client.connect("127.0.0.1", peer.port()));
        ASSERT_TRUE(waitForEvent(peer, client, event, NetEventKind::Connected));
        EXPECT_EQ(event.peerId, 0);
        ASSERT_TRUE(pumpUntil(peer, {}, [&] { return peer.connects == 1; }));
    }
};

}  // namespace

TEST_F(HostFixture, LibraryStaysUpUntilTheLastHostCloses) {
    const int before = enetUsers;  // The scripted peer holds one
    NetHost never;
    never.close();
    EXPECT_EQ(enetUsers, before) << "closing a never-connected host leaves the count alone";
    NetHost second;
    ASSERT_TRUE(client.connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(second.connect("127.0.0.1", peer.port()));
    EXPECT_EQ(enetUsers, before + 2);
    client.close();
    client.close();
    EXPECT_EQ(enetUsers, before + 1);
    EXPECT_TRUE(second.holdsLibrary());
    second.close();
    EXPECT_EQ(enetUsers, before);
}

TEST_F(HostFixture, UnresolvableOtherNameFailsAtOnce) {
    const int before = enetUsers;
    EXPECT_FALSE(client.connect("no-such-host.invalid", peer.port()));
    EXPECT_FALSE(client.hasHost());
    EXPECT_FALSE(client.holdsLibrary());
    EXPECT_EQ(enetUsers, before);
    EXPECT_FALSE(client.service(event, 0));
}

TEST(ServerHostResolution, TheDefaultHostNameFallsBackToItsAddress) {
    uint32_t address = 0;
    EXPECT_TRUE(resolveServerHost("no-such-host.invalid", "no-such-host.invalid", "127.0.0.1", address));
    EXPECT_EQ(address, 0x0100007fu) << "127.0.0.1 in network byte order";
    address = 0;
    EXPECT_FALSE(resolveServerHost("other-host.invalid", "no-such-host.invalid", "127.0.0.1", address));
    EXPECT_TRUE(resolveServerHost("127.0.0.2", "no-such-host.invalid", "127.0.0.1", address));
    EXPECT_EQ(address, 0x0200007fu);
}

TEST_F(HostFixture, SendsBeforeConnectingOrEmptyDoNothing) {
    client.send(0, std::vector<uint8_t>{60}, true);  // No host at all
    ASSERT_TRUE(client.connect("127.0.0.1", peer.port()));
    client.send(0, std::vector<uint8_t>{60}, true);  // Not connected yet
    ASSERT_TRUE(waitForEvent(peer, client, event, NetEventKind::Connected));
    client.send(0, std::vector<uint8_t>{}, true);  // Empty
    client.send(0, std::vector<uint8_t>{61, 7}, true);
    client.flush();
    ASSERT_TRUE(pumpUntil(peer, {}, [&] { return !peer.received.empty(); }));
    peer.pump(20);
    ASSERT_EQ(peer.received.size(), 1u);
    EXPECT_EQ(peer.received[0].second, (std::vector<uint8_t>{61, 7}));
}

TEST_F(HostFixture, PlainFilterDropsEmptyAndSealedPackets) {
    connectClient();
    const int32_t id = peer.lastPeer();
    peer.host.sendUnfiltered(id, std::vector<uint8_t>{}, true);
    peer.host.sendUnfiltered(id, std::vector<uint8_t>(30, 127), true);
    peer.sendPlain(id, {10, 23, 0});
    peer.host.flush();
    ASSERT_TRUE(waitForEvent(peer, client, event, NetEventKind::Received));
    EXPECT_EQ(event.data, (std::vector<uint8_t>{10, 23, 0})) << "the empty and the 127 packets never arrive";
}

TEST_F(HostFixture, KeyedPeersExchangeSealedFramesAndPlainUpdateMessages) {
    connectClient();
    const int32_t id = peer.lastPeer();
    KeyBlock block{};
    block[1] = 42;
    block[40] = 7;
    client.installChannel(0, block);
    peer.host.installChannel(id, block);

    client.send(0, std::vector<uint8_t>{12, 1, 2}, true);
    client.flush();
    ASSERT_TRUE(pumpUntil(peer, {}, [&] { return !peer.received.empty(); }));
    EXPECT_EQ(peer.received[0].second, (std::vector<uint8_t>{12, 1, 2}))
        << "sealed by the client, opened by the server";

    peer.sendPlain(id, {10, 24, 0});  // Plain hello: dropped once keyed
    peer.sendPlain(id, {35, 0});      // Plain document: dropped
    peer.sendPlain(id, {63, 1, 2});   // Update chunk: delivered as it came
    peer.send(id, {35, 2, 1, 0});     // Sealed: opened
    peer.host.flush();
    std::vector<std::vector<uint8_t>> delivered;
    pumpUntil(
        peer,
        [&] {
            while (client.service(event, 0))
                if (event.kind == NetEventKind::Received) delivered.push_back(event.data);
        },
        [&] { return delivered.size() >= 2; });
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0], (std::vector<uint8_t>{63, 1, 2}));
    EXPECT_EQ(delivered[1], (std::vector<uint8_t>{35, 2, 1, 0}));
}

TEST_F(HostFixture, AfterADisconnectTheChannelIsGone) {
    connectClient();
    client.installChannel(0, KeyBlock{});
    EXPECT_TRUE(client.isKeyed(0));
    peer.disconnect(peer.lastPeer());
    ASSERT_TRUE(waitForEvent(peer, client, event, NetEventKind::Disconnected));
    EXPECT_FALSE(client.isKeyed(0));
    EXPECT_FALSE(client.isConnected(0));
    EXPECT_TRUE(client.hasHost()) << "down, not closed";
    client.send(0, std::vector<uint8_t>{60}, true);  // Silently nothing
}

TEST(SharedPort, AGroupSharesItsPortButASecondServerOnItIsRefused) {
    ListenOptions first;
    first.sharePort = true;
    first.claimPort = true;
    NetServerHost a;
    const std::string error = a.listen("127.0.0.1", 0, first);
    if (error.find("Couldn't share") == 0) GTEST_SKIP() << "this system cannot share a port: " << error;
    ASSERT_EQ(error, "");
    const uint16_t port = a.port();
    ListenOptions member = first;
    member.claimPort = false;
    NetServerHost b;
    EXPECT_EQ(b.listen("127.0.0.1", port, member), "") << "a host of the same group joins the port";
    // Another server (another group, shared or not) finds the port in use.
    NetServerHost other;
    EXPECT_EQ(other.listen("127.0.0.1", port, first),
              "Couldn't listen on 127.0.0.1:" + std::to_string(port) + " (is it in use?)");
    ListenOptions plain;
    NetServerHost unshared;
    EXPECT_NE(unshared.listen("127.0.0.1", port, plain).find("is it in use"), std::string::npos);
}

// Asked for any port, a group gets one that no other socket holds. The system gives a shared bind
// to port 0 ports that other programs' shared sockets hold (here: 3000 of them, as the servers of
// tests running side by side would hold a few), and the two groups would split each other's
// clients. Without the care, some of the 60 groups land on a held port nearly every time.
TEST(SharedPort, AGroupAskedForAnyPortGetsAPortNoOtherSocketHolds) {
    ASSERT_TRUE(acquireEnetLibrary());
    const size_t limit = RaiseOpenFileLimit();
    std::vector<ENetSocket> others;
    std::set<uint16_t> held;
    ENetAddress loopback{};
    ASSERT_EQ(enet_address_set_host_ip(&loopback, "127.0.0.1"), 0);
    while (others.size() < 3000 && others.size() + 200 < limit) {
        ENetSocket socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
        ASSERT_NE(socket, ENET_SOCKET_NULL);
        others.push_back(socket);
        if (!ShareUdpPort(static_cast<uintptr_t>(socket))) {
            for (ENetSocket s : others) enet_socket_destroy(s);
            releaseEnetLibrary();
            GTEST_SKIP() << "this system cannot share a port";
        }
        ENetAddress bound{};
        ASSERT_EQ(enet_socket_bind(socket, &loopback), 0);
        ASSERT_EQ(enet_socket_get_address(socket, &bound), 0);
        held.insert(bound.port);
    }
    ListenOptions first;
    first.sharePort = true;
    first.claimPort = true;
    for (int i = 0; i < 60; ++i) {
        NetServerHost group;
        ASSERT_EQ(group.listen("127.0.0.1", 0, first), "");
        EXPECT_EQ(held.count(group.port()), 0u) << "port " << group.port() << " is held by another program's sockets";
    }
    for (ENetSocket s : others) enet_socket_destroy(s);
    releaseEnetLibrary();
}

namespace {

// Services every client, then the server host (each turn's events through nextReceived), until
// done() holds or five seconds pass. received counts the messages each client got.
bool pumpAll(NetServerHost& server, std::vector<std::unique_ptr<NetHost>>& clients, std::vector<int>& received,
             const std::function<void(const NetEvent&)>& onServerEvent, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    received.resize(clients.size());
    NetEvent event;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        for (size_t i = 0; i < clients.size(); ++i)
            while (clients[i] && clients[i]->service(event, 0))
                if (event.kind == NetEventKind::Received) ++received[i];
        for (bool got = server.service(event, 1); got; got = server.nextReceived(event)) onServerEvent(event);
        server.flush();
    }
    return true;
}

}  // namespace

// ENet is only shown the slots up to just above the highest one in use: connects beyond that
// must all still find a slot, and a peer in a high slot must stay served after the low ones left.
TEST(ServerHostSlots, ABurstOfConnectsGetsThroughAndAHighSlotStaysServed) {
    for (const bool guard : {true, false}) {
        SCOPED_TRACE(guard ? "connects gated" : "connects not gated");
        ListenOptions options;
        options.maxPeers = 48;
        options.guardConnects = guard;
        NetServerHost server;
        ASSERT_EQ(server.listen("127.0.0.1", 0, options), "");
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            std::vector<std::unique_ptr<NetHost>> clients;
            std::vector<int> received;
            for (int i = 0; i < 30; ++i) {
                clients.push_back(std::make_unique<NetHost>());
                ASSERT_TRUE(clients.back()->connect("127.0.0.1", server.port()));
            }
            std::vector<int32_t> connected;
            auto onEvent = [&](const NetEvent& e) {
                if (e.kind == NetEventKind::Connected) connected.push_back(e.peerId);
            };
            ASSERT_TRUE(pumpAll(server, clients, received, onEvent, [&] {
                return server.peerCount() == 30 &&
                       std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->isConnected(0); });
            }));
            // Every client but the one that connected last (in the highest slot) leaves.
            for (size_t i = 0; i + 1 < clients.size(); ++i) clients[i].reset();
            ASSERT_TRUE(pumpAll(server, clients, received, onEvent, [&] { return server.peerCount() == 1; }));
            const int32_t lastId = connected.back();
            ASSERT_TRUE(server.isConnected(lastId));
            server.sendPlain(lastId, std::vector<uint8_t>{60, 1}, true);
            ASSERT_TRUE(pumpAll(server, clients, received, onEvent, [&] { return received.back() == 1; }))
                << "the server still sends to the peer in the highest slot";
        }
    }
}
