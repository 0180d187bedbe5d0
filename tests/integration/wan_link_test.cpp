// The WAN path between two namespaces: it carries UDP and TCP, holds every packet for its delay,
// loses the share it is told to, and a queue in front of a slow line drops what does not fit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "tests/support/wan_link.h"

namespace {

sockaddr_in addressOf(const std::string& ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

void setReceiveTimeout(int s, int ms) {
    timeval t{ms / 1000, (ms % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

class WanLinkTest : public ::testing::Test {
protected:
    WanLink link;
    void SetUp() override {
        std::string why = WanLink::unavailableReason();
        if (!why.empty()) GTEST_SKIP() << "no WAN path: " << why;
        ASSERT_EQ(link.start(VANTOR_BIN_DIR "/wan-forwarder"), "");
    }

    // A UDP socket bound in the server's namespace (made on a thread that entered it).
    int serverUdpSocket(uint16_t& port) {
        int s = -1;
        std::thread([&] {
            if (!link.enterServer()) return;  // This thread only: the test's own stays where it is
            s = socket(AF_INET, SOCK_DGRAM, 0);
            int buffer = 4 << 20;  // A whole burst waits here until it is counted
            setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
            sockaddr_in a = addressOf(link.serverAddress, 0);
            socklen_t length = sizeof a;
            bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
            port = ntohs(a.sin_port);
        }).join();
        return s;
    }

    // Sends `count` datagrams of `size` bytes from the player's namespace at once, and counts
    // those that arrive until none has come for 1 s.
    int sendBurst(int count, size_t size) {
        uint16_t port = 0;
        int receiver = serverUdpSocket(port);
        EXPECT_GE(receiver, 0);
        int arrived = 0;
        std::thread([&] {
            if (!link.enterPlayer()) return;
            int s = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to = addressOf(link.serverAddress, port);
            std::vector<char> payload(size, 'x');
            for (int i = 0; i < count; ++i)
                sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            close(s);
        }).join();
        setReceiveTimeout(receiver, 1000);
        char buffer[2048];
        while (recv(receiver, buffer, sizeof buffer, 0) > 0) ++arrived;
        close(receiver);
        return arrived;
    }
};

TEST_F(WanLinkTest, CarriesUdpAndTcpAfterTheDelayBothWays) {
    ASSERT_EQ(link.setPath({.delayMs = 30}), "");
    uint16_t udpPort = 0;
    int udp = serverUdpSocket(udpPort);
    ASSERT_GE(udp, 0);
    // A TCP listener beside it in the server's namespace, echoing one message.
    int listener = -1;
    uint16_t tcpPort = link.freeServerPort();
    std::thread([&] {
        if (!link.enterServer()) return;
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = addressOf(link.serverAddress, tcpPort);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 1);
    }).join();
    std::thread echo([&] {
        char buffer[64];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        setReceiveTimeout(udp, 10000);
        ssize_t got = recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got > 0) sendto(udp, buffer, got, 0, reinterpret_cast<sockaddr*>(&from), length);
        int c = accept(listener, nullptr, nullptr);
        got = c >= 0 ? recv(c, buffer, sizeof buffer, 0) : -1;
        if (got > 0) send(c, buffer, got, 0);
        if (c >= 0) close(c);
    });
    double udpRoundTrip = 0;
    std::string tcpAnswer;
    std::thread([&] {
        ASSERT_TRUE(link.enterPlayer());
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        setReceiveTimeout(s, 10000);
        sockaddr_in to = addressOf(link.serverAddress, udpPort);
        double sent = MonotonicSeconds();
        sendto(s, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        char buffer[64];
        if (recv(s, buffer, sizeof buffer, 0) == 4) udpRoundTrip = MonotonicSeconds() - sent;
        close(s);
        int t = socket(AF_INET, SOCK_STREAM, 0);
        setReceiveTimeout(t, 10000);
        sockaddr_in at = addressOf(link.serverAddress, tcpPort);
        if (connect(t, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && send(t, "hello", 5, 0) == 5) {
            ssize_t got = recv(t, buffer, sizeof buffer, 0);
            if (got > 0) tcpAnswer.assign(buffer, static_cast<size_t>(got));
        }
        close(t);
    }).join();
    echo.join();
    close(udp);
    close(listener);
    EXPECT_GE(udpRoundTrip, 0.060) << "a round trip is two one-way delays";
    EXPECT_EQ(tcpAnswer, "hello");
}

TEST_F(WanLinkTest, LosesItsShareAtRandom) {
    ASSERT_EQ(link.setPath({.loss = 0.5}), "");
    int arrived = sendBurst(200, 100);
    EXPECT_GT(arrived, 60);
    EXPECT_LT(arrived, 140);
}

TEST_F(WanLinkTest, QueueInFrontOfASlowLineDropsWhatDoesNotFit) {
    // 1 Mbit/s sends a 1400-byte datagram in about 11 ms; the queue holds ten.
    ASSERT_EQ(link.setPath({.rateMbit = 1, .queueBytes = 10 * 1428}), "");
    int arrived = sendBurst(500, 1400);
    EXPECT_GE(arrived, 10);
    EXPECT_LT(arrived, 200);
    // With room for all of them, none is lost.
    ASSERT_EQ(link.setPath({.rateMbit = 100, .queueBytes = 1000 * 1428}), "");
    EXPECT_EQ(sendBurst(500, 1400), 500);
}

}  // namespace
