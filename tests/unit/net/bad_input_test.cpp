// Hostile input for every decoder and for openFrame: random, truncated and oversized messages
// must be refused (or read) without a crash, a hang or an allocation beyond the message.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "net/message_codec.h"
#include "net/messages.h"
#include "net/secure_channel.h"

namespace {

// The largest single allocation made through operator new since the last reset, so a length
// taken on trust from a message shows up even where the system would hand out the memory lazily.
std::atomic<size_t> largestAllocation{0};

}  // namespace

void* operator new(std::size_t size) {
    size_t seen = largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {}
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
// GCC does not see that operator new above is replaced too, and takes free() on what it returns
// for a mismatch once both are inlined into one caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

struct Decoders {
    KeyPair keys = makeKeyPair();
    KeyPair serverKeys = makeKeyPair();
    ChannelState channel;

    // Runs every decoder on the bytes; checks that what they return stays within the message.
    void feed(const std::vector<uint8_t>& message) {
        ServerHello hello;
        if (decodeServerHello(message, hello)) {
            EXPECT_LE(hello.serverText.size(), message.size());
            EXPECT_LE(hello.serverList.size() + hello.serverEntries.size(), message.size());
        }
        AccountReply reply;
        if (decodeAccountReply(message, keys, reply)) {
            EXPECT_LE(reply.message.size(), message.size());
        }
        ServerDocument document;
        if (decodeDocumentMessage(message, document)) {
            EXPECT_LE(document.text.size(), message.size());
            EXPECT_LE(document.kind, 2);
        }
        AccountRequest request;
        decodeAccountRequest(message, serverKeys, request);
        std::array<uint8_t, 32> key{};
        decodeClientKey(message, key);
        uint8_t kind = 0;
        decodeDocumentRequest(message, kind);
        std::vector<uint8_t> opened;
        EXPECT_FALSE(openFrame(channel, message, opened)) << "nothing random authenticates";
    }
};

}  // namespace

TEST(BadInput, RandomMessagesOfEveryType) {
    Decoders decoders;
    std::mt19937 random(20261220);
    const uint8_t types[] = {10, 11, 12, 34, 35, 59, 127, 0, 255};
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> message(random() % 300);
        for (auto& b : message) b = static_cast<uint8_t>(random());
        if (!message.empty()) message[0] = types[round % std::size(types)];
        decoders.feed(message);
    }
}

TEST(BadInput, EveryTruncationOfValidMessages) {
    Decoders decoders;
    ServerHello hello;
    hello.serverText = "hello";
    hello.serverList = {"a", "bb"};
    hello.serverEntries = {{"queue", 1, 2}};
    AccountReply reply;
    reply.ok = true;
    reply.username = "u";
    reply.token = "t";
    ServerDocument document{1, 4, "# Text"};
    AccountRequest request;
    request.username = "someone";
    const std::vector<std::vector<uint8_t>> messages = {
        encodeServerHello(hello),
        encodeAccountReply(reply, publicHalf(decoders.keys)),
        encodeAccountRefusal("No"),
        encodeDocumentMessage(document),
        encodeAccountRequest(request, publicHalf(decoders.serverKeys)),
    };
    for (const auto& full : messages) {
        for (size_t length = 0; length < full.size(); ++length) {
            std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
            ServerHello h;
            AccountReply r;
            ServerDocument d;
            AccountRequest q;
            EXPECT_FALSE(decodeServerHello(cut, h) && full[0] == 10) << length;
            EXPECT_FALSE(decodeAccountReply(cut, decoders.keys, r) && full[0] == 12 && full[1] == 1) << length;
            EXPECT_FALSE(decodeDocumentMessage(cut, d)) << length;
            EXPECT_FALSE(decodeAccountRequest(cut, decoders.serverKeys, q)) << length;
            decoders.feed(cut);
        }
    }
}

TEST(BadInput, OversizedLengthsAllocateNothing) {
    Decoders decoders;
    // A document whose text claims 4 GiB, a reply whose sealed part claims 4 GiB, a request likewise.
    const std::vector<std::vector<uint8_t>> messages = {
        {35, 0, 1, 0, 0xff, 0xff, 0xff, 0xff, 'x'},
        {12, 1, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 1, 2, 3},
        {11, 0, 0xff, 0xff, 0xff, 0xff, 1, 2, 3},
        {10, 24, 0, 1, 2, 3, 4},
    };
    for (const auto& message : messages) {
        ServerDocument d;
        AccountReply r;
        AccountRequest q;
        largestAllocation = 0;
        EXPECT_FALSE(decodeDocumentMessage(message, d));
        EXPECT_FALSE(decodeAccountReply(message, decoders.keys, r));
        EXPECT_FALSE(decodeAccountRequest(message, decoders.serverKeys, q));
        EXPECT_LT(largestAllocation.load(), size_t{4096}) << "a claimed length was allocated";
        decoders.feed(message);
    }
    // A very large but honest document still decodes.
    ServerDocument big{0, 1, std::string(1 << 20, 'm')};
    ServerDocument back;
    ASSERT_TRUE(decodeDocumentMessage(encodeDocumentMessage(big), back));
    EXPECT_EQ(back.text.size(), size_t{1} << 20);
}

TEST(BadInput, HelloListCountsBeyondTheMessage) {
    ServerHello hello;
    auto message = encodeServerHello(hello);
    // The list count is the byte after serverText's empty length; claim 200 elements.
    const size_t listCountAt = 1 + 2 + 4 + 32 + 16 + 32 + 1 + 1 + 1;
    ASSERT_EQ(message[listCountAt], 0);
    message[listCountAt] = 200;
    ServerHello decoded;
    EXPECT_FALSE(decodeServerHello(message, decoded));
    EXPECT_TRUE(decoded.serverList.empty());
}
