// The server's chunk objects: asked for by digest in pieces, served byte for byte as the release
// stores them, and an object the release does not hold said to be missing.
#include <gtest/gtest.h>

#include <map>

#include "net/net_host.h"
#include "tests/integration/server_fixture.h"
#include "tests/support/pattern_bytes.h"
#include "update/chunk_object.h"
#include "update/update_messages.h"

namespace {

// The next ObjectData the client receives, waited for.
bool NextObjectData(NetHost& client, ObjectData& data) {
    NetEvent event;
    bool told = false;
    bool came = PollUntil(
        [&] {
            while (!told && client.service(event, 0))
                if (event.kind == NetEventKind::Received && decodeObjectData(event.data, data)) told = true;
            client.flush();
        },
        [&] { return told; });
    return came && told;
}

}  // namespace

TEST(ServerObjects, ServesObjectsInPiecesAndSaysWhichItLacks) {
    ServerFixture f;
    // Text-like bytes compress; a list of many chunks is one object longer than a piece.
    std::string text;
    for (int i = 0; text.size() < 2 * 1024 * 1024; ++i) text += "line " + std::to_string(i * 7919 % 100003) + "\n";
    ASSERT_EQ(f.start("objects", {{"noise.bin", PatternBytes(600 * 1024, 5)}, {"text.txt", text}}), "");

    NetHost client;
    NetEvent event;
    ASSERT_TRUE(client.connect("127.0.0.1", f.port()));
    bool up = false;
    ASSERT_TRUE(PollUntil(
        [&] {
            while (client.service(event, 0))
                if (event.kind == NetEventKind::Connected) up = true;
            client.flush();
        },
        [&] { return up; }));

    // Every object the release holds, asked for whole, piece after piece.
    std::map<std::string, std::string> stored;
    for (const auto& file : fs::recursive_directory_iterator(f.root + "release/objects"))
        if (file.is_regular_file()) stored[file.path().filename().string()] = ReadBytes(file.path());
    ASSERT_GT(stored.size(), 10u);
    ChunkDigest missing{};
    missing[0] = 0xab;
    for (const auto& [hex, bytes] : stored) {
        ChunkDigest digest{};
        ASSERT_TRUE(chunkDigestFromHex(hex, digest));
        std::string got;
        ObjectData data;
        do {
            client.send(0, encodeObjectRequest(digest, static_cast<uint32_t>(got.size())), true);
            client.flush();
            ASSERT_TRUE(NextObjectData(client, data));
            ASSERT_EQ(data.digest, digest);
            ASSERT_EQ(data.objectSize, bytes.size());
            ASSERT_EQ(data.offset, got.size());
            got.append(data.data.begin(), data.data.end());
        } while (got.size() < bytes.size());
        EXPECT_EQ(got, bytes) << hex;
    }

    client.send(0, encodeObjectRequest(missing, 0), true);
    client.flush();
    ObjectData data;
    ASSERT_TRUE(NextObjectData(client, data));
    EXPECT_EQ(data.digest, missing);
    EXPECT_EQ(data.objectSize, 0u);
    EXPECT_TRUE(data.data.empty());
}
