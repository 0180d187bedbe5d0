// How much the server leaves queued for one peer: NetServerHost's count of unacknowledged bytes,
// and the update service holding back the chunks of a peer that stops acknowledging.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "net/net_host.h"
#include "net/server_host.h"

namespace {

// Runs step until done() or the wall-clock limit.
bool PumpUntil(const std::function<void()>& step, const std::function<bool()>& done, int maxMilliseconds = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMilliseconds);
    while (std::chrono::steady_clock::now() < end) {
        step();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

TEST(ServerHostQueue, CountsWhatThePeerHasNotAcknowledged)
{
    NetServerHost server;
    ASSERT_EQ(server.listen("127.0.0.1", 0, 4), "");
    NetHost client;
    ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
    NetEvent serverEvent, clientEvent;
    int32_t id = -1;
    bool clientUp = false;
    ASSERT_TRUE(PumpUntil(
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
    ASSERT_TRUE(PumpUntil(
        [&] {
            while (client.service(clientEvent, 0))
                if (clientEvent.kind == NetEventKind::Received) ++received;
            client.flush();
            while (server.service(serverEvent, 0)) {
            }
        },
        [&] { return received == 3 && server.queuedBytes(id) == 0; }))
        << received << " messages, " << server.queuedBytes(id) << " bytes queued";
}
