// Attacks on the connection side of a real vantor-server process: idle connections from one
// address that try to hold every slot, and bursts of bare connection datagrams, from one address
// and from many, that try to fill the network library's peer table. In each, real players on
// other addresses still get in and are served. Each case prints its figures.
#include <enet/enet.h>
#include <enet/protocol.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <random>

#include "tests/abuse/abuse_case.h"
#include "tests/integration/server_fixture.h"
#include "tests/integration/update_server_process.h"
#include "update/update_messages.h"

namespace {

class ConnectionAbuse : public AbuseCase {
protected:
    ConnectionAbuse() : AbuseCase("connection-abuse") {}

    void SetUp() override { ASSERT_EQ(enet_initialize(), 0); }
    void TearDown() override { enet_deinitialize(); }
    // A player from 127.0.0.1: its link secured and a guest log-in answered. Returns the time
    // that took in milliseconds, or -1 when it did not get in.
    double playerGetsIn() {
        auto start = std::chrono::steady_clock::now();
        LinkClient player;
        if (!player.connect(server.port)) return -1;
        AccountReply reply;
        if (!player.ask(AccountRequestKind::PlayAsGuest, AccountRequestInput{}, reply) || !reply.ok) return -1;
        return MillisecondsSince(start);
    }
};

// An updater connection that asks for the list once and then only acknowledges.
struct IdleUpdater {
    NetHost net;
    NetEvent event;
    bool asked = false, listed = false, down = false;
    void pump() {
        while (net.service(event, 0)) {
            if (event.kind == NetEventKind::Connected && !asked) {
                std::vector<uint8_t> request = encodeUpdateListRequest();
                net.send(0, request, true);
                asked = true;
            } else if (event.kind == NetEventKind::Disconnected) {
                down = true;
            } else if (event.kind == NetEventKind::Received && !event.data.empty() && event.data[0] == UpdateListType) {
                listed = true;
            }
        }
        net.flush();
    }
};

TEST_F(ConnectionAbuse, IdlePeersFromOneAddressLeaveRoomForEveryoneElse) {
    // The old peer table of 256, which 256 idle peers used to fill.
    ASSERT_EQ(startServer({"--max-clients", "256"}), "");
    // 128 account links that finish the secure handshake and 128 updaters that ask for the list,
    // all from 127.0.0.2, then silent but acknowledging.
    std::vector<std::unique_ptr<LinkClient>> links;
    std::vector<std::unique_ptr<IdleUpdater>> updaters;
    for (int i = 0; i < 128; ++i) {
        links.push_back(std::make_unique<LinkClient>());
        links.back()->link.transport.localAddress = "127.0.0.2";
        links.back()->link.open("127.0.0.1", server.port, "127.0.0.1:" + std::to_string(server.port));
        updaters.push_back(std::make_unique<IdleUpdater>());
        updaters.back()->net.localAddress = "127.0.0.2";
        ASSERT_TRUE(updaters.back()->net.connect("127.0.0.1", server.port));
    }
    auto pumpAttackers = [&] {
        for (auto& l : links) l->link.poll();
        for (auto& u : updaters) u->pump();
    };
    auto settled = [&] {
        for (auto& l : links)
            if (!l->link.secured() && l->link.errorText().empty()) return false;
        for (auto& u : updaters)
            if (u->asked && !u->listed && !u->down) return false;
        return true;
    };
    PollUntil(pumpAttackers, settled, 20000);
    size_t held = 0;
    for (auto& l : links) held += l->link.secured();
    for (auto& u : updaters) held += u->listed && !u->down;
    EXPECT_LE(held, 64u) << "one address holds at most its share of connections";
    EXPECT_GT(held, 0u);

    // Thirteen fresh players from 127.0.0.1 while the attackers keep acknowledging.
    std::atomic<bool> stop{false};
    int gotIn = 0;
    double slowest = 0, total = 0;
    std::thread attackers([&] {
        while (!stop) {
            pumpAttackers();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int i = 0; i < 13; ++i) {
        double ms = playerGetsIn();
        if (ms >= 0) {
            ++gotIn;
            slowest = std::max(slowest, ms);
            total += ms;
        }
    }
    stop = true;
    attackers.join();
    EXPECT_EQ(gotIn, 13);
    std::cout << "figures: 256 idle peers from 127.0.0.2 (128 secured links, 128 updaters) hold " << held
              << " connections; fresh players from 127.0.0.1: " << gotIn << " of 13 got in, mean "
              << static_cast<int>(gotIn ? total / gotIn : 0) << " ms, slowest " << static_cast<int>(slowest)
              << " ms (connect, secure handshake, guest log-in)\n";
}

// Bare ENet connection datagrams, each with a fresh connection id, from sockets on the given
// loopback addresses; nobody ever answers what the server sends back.
class ConnectFlood {
public:
    explicit ConnectFlood(const std::vector<std::string>& addresses) {
        for (const std::string& a : addresses) {
            ENetAddress local{};
            enet_address_set_host_ip(&local, a.c_str());
            local.port = 0;
            ENetSocket socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
            if (socket == ENET_SOCKET_NULL) continue;
            if (enet_socket_bind(socket, &local) < 0) {
                enet_socket_destroy(socket);
                continue;
            }
            enet_socket_set_option(socket, ENET_SOCKOPT_NONBLOCK, 1);
            sockets.push_back(socket);
        }
    }
    ~ConnectFlood() {
        for (ENetSocket s : sockets) enet_socket_destroy(s);
    }
    size_t socketCount() const { return sockets.size(); }
    // Sends `count` connects round-robin over the sockets; returns how many went out.
    size_t send(uint16_t port, size_t count) {
        ENetAddress to{};
        enet_address_set_host_ip(&to, "127.0.0.1");
        to.port = port;
        size_t sent = 0;
        for (size_t i = 0; i < count && !sockets.empty(); ++i) {
            struct {
                ENetProtocolHeader header;
                ENetProtocolConnect connect;
            } datagram{};
            datagram.header.peerID =
                ENET_HOST_TO_NET_16(static_cast<uint16_t>(static_cast<unsigned>(ENET_PROTOCOL_MAXIMUM_PEER_ID) |
                                                          static_cast<unsigned>(ENET_PROTOCOL_HEADER_FLAG_SENT_TIME)));
            datagram.header.sentTime = ENET_HOST_TO_NET_16(static_cast<uint16_t>(i));
            ENetProtocolConnect& c = datagram.connect;
            c.header.command = static_cast<uint8_t>(static_cast<unsigned>(ENET_PROTOCOL_COMMAND_CONNECT) |
                                                    static_cast<unsigned>(ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE));
            c.header.channelID = 0xFF;
            c.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(1);
            c.outgoingPeerID = ENET_HOST_TO_NET_16(static_cast<uint16_t>(i % 4095));
            c.incomingSessionID = c.outgoingSessionID = 0xFF;
            c.mtu = ENET_HOST_TO_NET_32(1392);
            c.windowSize = ENET_HOST_TO_NET_32(32768);
            c.channelCount = ENET_HOST_TO_NET_32(2);
            c.packetThrottleInterval = ENET_HOST_TO_NET_32(5000);
            c.packetThrottleAcceleration = ENET_HOST_TO_NET_32(2);
            c.packetThrottleDeceleration = ENET_HOST_TO_NET_32(2);
            c.connectID = static_cast<uint32_t>(random());
            ENetBuffer buffer;
            buffer.data = &datagram;
            buffer.dataLength = sizeof datagram;
            // A full socket buffer drops datagrams, as a real flood would lose some.
            if (enet_socket_send(sockets[i % sockets.size()], &to, &buffer, 1) > 0) ++sent;
        }
        return sent;
    }

private:
    std::vector<ENetSocket> sockets;
    std::mt19937 random{20261220};
};

std::vector<std::string> LoopbackAddresses(int count) {
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i)
        addresses.push_back("127.3." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
    return addresses;
}

// One burst, with a player connecting in the middle of it and another right after it.
void BurstAndPlayers(ConnectionAbuse& test, ConnectFlood& flood, uint16_t port, size_t burst, const char* from,
                     std::function<double()> playerGetsIn) {
    auto start = std::chrono::steady_clock::now();
    size_t sent = flood.send(port, burst / 2);
    // The player's attempt starts while the second half of the burst goes out from a thread.
    std::thread second([&] { sent += flood.send(port, burst - burst / 2); });
    double during = playerGetsIn();
    second.join();
    double burstMs = MillisecondsSince(start);
    double after = playerGetsIn();
    EXPECT_GE(during, 0) << "a player got in during a burst of " << burst << " from " << from;
    EXPECT_GE(after, 0) << "a player got in after a burst of " << burst << " from " << from;
    std::cout << "figures: burst of " << burst << " connects (" << sent << " sent in " << static_cast<int>(burstMs)
              << " ms) from " << from << ": a player started during it was in and served after "
              << static_cast<int>(during) << " ms, one started after it after " << static_cast<int>(after) << " ms\n";
    (void)test;
}

TEST_F(ConnectionAbuse, ConnectBurstsDoNotCloseTheDoor) {
    // A small table (256 players and 128 half-open slots in each of two threads), so the bursts
    // are many times what it holds.
    ASSERT_EQ(startServer({"--max-clients", "256", "--network-threads", "2"}), "");
    auto player = [this] { return playerGetsIn(); };
    {
        ConnectFlood oneAddress({"127.0.0.2"});
        ASSERT_EQ(oneAddress.socketCount(), 1u);
        BurstAndPlayers(*this, oneAddress, server.port, 256, "127.0.0.2", player);
        BurstAndPlayers(*this, oneAddress, server.port, 10000, "127.0.0.2", player);
    }
    {
        ConnectFlood manyAddresses(LoopbackAddresses(500));
        ASSERT_GE(manyAddresses.socketCount(), 400u) << "loopback addresses 127.3.x.y to send from";
        BurstAndPlayers(*this, manyAddresses, server.port, 256, "500 addresses in 127.3.0.0/16", player);
        BurstAndPlayers(*this, manyAddresses, server.port, 10000, "500 addresses in 127.3.0.0/16", player);
    }
    EXPECT_TRUE(server.running()) << server.logText();
}

}  // namespace
