// The secure channel and the codec against the independently made protocol vectors.
#include <gtest/gtest.h>

#include "net/messages.h"
#include "net/secure_channel.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_vectors.h"

namespace {

// Turns the hex strings of the parsed vector file into bytes and key pairs and runs them through
// key derivation, frame sealing and the message codecs. Several tests go both ways: the decoded
// fields must match known values, and encoding them must give the original bytes back. Looking up
// a missing key or index throws, so a misspelt section name fails its test instead of comparing
// empty strings.
std::vector<uint8_t> hexBytes(const std::string& hex) {
    std::vector<uint8_t> bytes(hex.size() / 2);
    fromHex(hex, bytes);
    return bytes;
}

// The caller picks N to suit the field, 32 for a key and 16 for the session nonce, and the array
// starts zeroed before fromHex writes into it.
template <size_t N>
std::array<uint8_t, N> hexArray(const std::string& hex) {
    std::array<uint8_t, N> bytes{};
    fromHex(hex, bytes);
    return bytes;
}

// The hex bytes of a section's "message".
std::vector<uint8_t> messageOf(const std::string& section) {
    return hexBytes(protocolVectors()[section]["message"].text);
}

KeyPair keyPairOf(const std::string& secretHex) {
    KeyPair pair{};
    const auto secret = hexArray<32>(secretHex);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so only compiles in
    // functions that return void.
    EXPECT_TRUE(keyPairFromSecret(secret, pair));
    return pair;
}

}  // namespace

TEST(ProtocolVectors, AFileThatCannotBeReadFailsWithItsPath) {
    TempFolder temp("vectors");
    const struct {
        const char* what;
        const char* bytes;  // nullptr: no file at all
    } cases[] = {
        {"missing", nullptr},      {"empty", ""}, {"cut short", "{\"a\": {\"b\": \"0c"}, {"not an object", "[1, 2]"},
        {"no colon", "{\"a\" 1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = temp.path(std::string(c.what) + ".json");
        // A null entry writes nothing, so the loader meets a path that does not exist, while ""
        // creates a file of zero bytes.
        if (c.bytes) WriteBytes(path, c.bytes);
        try {
            loadJsonFile(path);
            ADD_FAILURE() << "read without an error";
        } catch (const std::runtime_error& error) {
            // The message must name the path, so that whoever runs the tests can see which file is
            // absent or damaged.
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
        }
    }
    const Json read = [&] {
        WriteBytes(temp.path("good.json"), "{\"a\": [1, \"x\"]}");
        return loadJsonFile(temp.path("good.json"));
    }();
    EXPECT_EQ(read["a"][1].text, "x");
    EXPECT_THROW(read["b"], std::runtime_error) << "a missing key is an error, not an empty value";
    // The array has two items, so index 2 is the first one past its end.
    EXPECT_THROW(read["a"][2], std::runtime_error);
}

TEST(ProtocolVectors, SessionKeysOnBothSides) {
    const Json& s = protocolVectors()["sessionKeys"];
    const KeyPair client = keyPairOf(s["clientSecretKey"].text);
    // The public halves are compared before any derivation, so a badly built key pair shows up
    // here and not just as a wrong key block.
    EXPECT_EQ(toHex(publicHalf(client)), s["clientPublicKey"].text);
    const KeyPair serverStatic = keyPairOf(s["serverStaticSecretKey"].text);
    const KeyPair serverEphemeral = keyPairOf(s["serverEphemeralSecretKey"].text);
    EXPECT_EQ(toHex(publicHalf(serverStatic)), s["serverStaticKey"].text);
    EXPECT_EQ(toHex(publicHalf(serverEphemeral)), s["serverEphemeralKey"].text);
    const auto nonce = hexArray<16>(s["sessionNonce"].text);

    KeyBlock clientBlock{};
    // The client combines its own secret with the two public halves of the server.
    ASSERT_TRUE(deriveSessionKeys(publicHalf(serverStatic), publicHalf(serverEphemeral), nonce, client, clientBlock));
    EXPECT_EQ(toHex(clientBlock), s["keyBlock"].text);

    KeyBlock serverBlock{};
    // The server holds the opposite halves, its two secrets and the client's public key, and must
    // arrive at the same block from the same nonce.
    ASSERT_TRUE(deriveServerSessionKeys(serverStatic, serverEphemeral, nonce, publicHalf(client), serverBlock));
    EXPECT_EQ(toHex(serverBlock), s["keyBlock"].text);
}

TEST(ProtocolVectors, SessionKeysRefuseAnAllZeroExchange) {
    KeyPair client = makeKeyPair();
    const std::array<uint8_t, 32> zero{};
    const std::array<uint8_t, 16> nonce{};
    KeyBlock block{};
    // Filled with 7 so that the comparison below shows a refused derivation clears the block
    // instead of leaving old bytes in it.
    block.fill(7);
    EXPECT_FALSE(deriveSessionKeys(zero, publicHalf(client), nonce, client, block));
    EXPECT_EQ(block, KeyBlock{});
}

TEST(ProtocolVectors, SealedFramesByteForByteAndOpened) {
    int frames = 0;
    for (const Json& vector : protocolVectors()["sealedFrames"].items) {
        const std::string key = vector["key"].text;
        const uint64_t counter = std::stoull(vector["counter"].text);
        const auto message = hexBytes(vector["message"].text);
        const std::string frameHex = vector["frame"].text;
        SCOPED_TRACE("counter " + std::to_string(counter));

        // The vector's key is the client's send key: seal as the client, open as the server.
        KeyBlock block{};
        // The send key of the client is the first 32 bytes of the block. The rest stays zero, as
        // frames here travel in one direction only.
        fromHex(key, std::span<uint8_t>(block.data(), 32));
        ChannelState sender;
        installClientKeys(sender, block);
        // sealFrame adds one before it uses the counter, so a frame with counter 5 needs a state
        // that stands at 4.
        sender.sendCounter = counter - 1;
        std::vector<uint8_t> frame;
        sealFrame(sender, message, frame);
        EXPECT_EQ(toHex(frame), frameHex);
        EXPECT_EQ(sender.sendCounter, counter);

        ChannelState receiver;
        installServerKeys(receiver, block);
        std::vector<uint8_t> opened;
        ASSERT_TRUE(openFrame(receiver, hexBytes(frameHex), opened));
        EXPECT_EQ(opened, message);
        EXPECT_EQ(receiver.receiveHighest, counter);
        // The first opening recorded the counter, so the identical frame fails although its tag is
        // still valid.
        EXPECT_FALSE(openFrame(receiver, hexBytes(frameHex), opened)) << "a replay is refused";

        // Tampering anywhere after the type byte makes the frame fail without changing the state.
        for (size_t flip : {size_t{1}, size_t{9}, frame.size() - 1}) {
            // A new receiver has not seen this counter, so the failure must come from the damage
            // and not from the replay window.
            ChannelState fresh;
            installServerKeys(fresh, block);
            std::vector<uint8_t> damaged = hexBytes(frameHex);
            // Index 1 is the low counter byte, index 9 the first byte after the counter, and the
            // last index lies in the tag. Flipping 0x40 in counter 1 makes it claim 65, so
            // receiveHighest would jump to 65 if the counter were recorded before the tag was
            // checked.
            damaged[flip] ^= 0x40;
            EXPECT_FALSE(openFrame(fresh, damaged, opened)) << "flip at " << flip;
            EXPECT_EQ(fresh.receiveHighest, 0u);
        }
        ++frames;
    }
    // The count makes an empty or shortened list of vectors fail, since the loop alone would pass
    // without checking anything.
    EXPECT_EQ(frames, 4);
}

// A new state starts at 0 and is raised before use. The counter sits in bytes 1 to 8 with the low
// byte first, so 1 is written as 1 followed by seven zeros.
TEST(ProtocolVectors, FirstFrameCarriesCounterOne) {
    ChannelState state;
    installClientKeys(state, KeyBlock{});
    std::vector<uint8_t> frame;
    sealFrame(state, std::vector<uint8_t>{1, 2, 3}, frame);
    ASSERT_EQ(frame.size(), 3u + SealedFrameOverhead);
    EXPECT_EQ(frame[0], 127);
    EXPECT_EQ(frame[1], 1);
    for (int i = 2; i < 9; ++i) EXPECT_EQ(frame[i], 0);
}

TEST(ProtocolVectors, ServerHelloFields) {
    const Json& s = protocolVectors()["serverHello"];
    const auto message = hexBytes(s["message"].text);
    ServerHello hello;
    ASSERT_TRUE(decodeServerHello(message, hello));
    EXPECT_EQ(hello.protocolVersion, 24);
    // This value is above 2147483647, so reading it as a signed 32-bit number would give a
    // negative result.
    EXPECT_EQ(hello.serverWord, 2712847316u);
    EXPECT_EQ(toHex(hello.serverStaticKey), s["serverStaticKey"].text);
    EXPECT_EQ(toHex(hello.sessionNonce), s["sessionNonce"].text);
    EXPECT_EQ(toHex(hello.serverEphemeralKey), s["serverEphemeralKey"].text);
    EXPECT_TRUE(hello.serverFlagA);
    EXPECT_TRUE(hello.serverFlagB);
    EXPECT_EQ(hello.serverByte, 7u);
    EXPECT_EQ(hello.serverText, "Welcome");
    EXPECT_EQ(hello.serverList, (std::vector<std::string>{"eu", "na"}));
    ASSERT_EQ(hello.serverEntries.size(), 1u);
    EXPECT_EQ(hello.serverEntries[0].name, "queue");
    // 8589934592 is 2 to the power of 33, so the check fails if the field is cut to 32 bits, which
    // would leave 0.
    EXPECT_EQ(hello.serverEntries[0].value64, 8589934592u);
    EXPECT_EQ(hello.serverEntries[0].value32, 5u);

    // The server half writes the same bytes back.
    EXPECT_EQ(encodeServerHello(hello), message);
    // Cut anywhere, the hello is invalid.
    for (size_t length = 0; length < message.size(); ++length) {
        ServerHello cut;
        EXPECT_FALSE(decodeServerHello(std::span(message.data(), length), cut)) << length;
    }
}

TEST(ProtocolVectors, HelloOfAnotherVersionNeedsOnlyItsVersion) {
    const auto message = messageOf("serverHelloOtherVersion");
    ServerHello hello;
    ASSERT_TRUE(decodeServerHello(message, hello));
    EXPECT_EQ(hello.protocolVersion, 23);
    EXPECT_EQ(encodeServerHello(hello), message);

    ServerHello current;
    // The version takes two bytes, low byte first, so 24, 0 is 24. For that version the decoder
    // requires the remaining fields, whereas 25, 0 below is complete as it stands.
    EXPECT_FALSE(decodeServerHello(std::vector<uint8_t>{10, 24, 0}, current)) << "version 24 must go on";
    ServerHello newer;
    EXPECT_TRUE(decodeServerHello(std::vector<uint8_t>{10, 25, 0}, newer));
    EXPECT_EQ(newer.protocolVersion, 25);
}

TEST(ProtocolVectors, AccountReplyOpenedWithTheReplyKey) {
    const Json& s = protocolVectors()["accountReply"];
    const KeyPair replyKeys = keyPairOf(s["replySecretKey"].text);
    // Checked first, because with the wrong key pair the decoding below would fail for a reason
    // unrelated to the decoder.
    ASSERT_EQ(toHex(publicHalf(replyKeys)), s["replyPublicKey"].text);
    const auto message = hexBytes(s["message"].text);
    AccountReply reply;
    ASSERT_TRUE(decodeAccountReply(message, replyKeys, reply));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.message, "Welcome back");
    EXPECT_EQ(reply.extraWordOuter, 99u);
    EXPECT_EQ(reply.username, "ada_l");
    EXPECT_EQ(reply.token, "tok-9370d37ab3782591");
    EXPECT_EQ(reply.nickname, "Ada");
    EXPECT_EQ(reply.handle, "Ada#0042");
    EXPECT_EQ(reply.extraTier, 2);
    EXPECT_TRUE(reply.extraTierSet);
    EXPECT_EQ(reply.extraBits, 3);
    EXPECT_FALSE(reply.awaitingVerification);
    EXPECT_TRUE(reply.banned);
    EXPECT_TRUE(reply.dontRemember);
    EXPECT_EQ(reply.banEnds, 1893456000u);
    EXPECT_EQ(reply.banReason, "Spam");
    EXPECT_EQ(reply.bannedBy, "Mod#0001");

    // Any other key cannot open it, and the reply is dropped.
    AccountReply other;
    EXPECT_FALSE(decodeAccountReply(message, makeKeyPair(), other));
}

TEST(ProtocolVectors, AccountReplyRefusal) {
    const auto message = messageOf("accountReplyRefusal");
    AccountReply reply;
    // A refusal has no sealed part, so a newly made key pair decodes it as well as the right one
    // would.
    ASSERT_TRUE(decodeAccountReply(message, makeKeyPair(), reply));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.message, "Wrong password");
    EXPECT_EQ(reply.username, "");
    EXPECT_EQ(encodeAccountRefusal("Wrong password"), message);

    std::vector<uint8_t> claimsSuccess = message;
    // Byte 1 is the ok flag. Setting it promises account fields that the message does not carry.
    claimsSuccess[1] = 1;
    EXPECT_FALSE(decodeAccountReply(claimsSuccess, makeKeyPair(), reply)) << "ok with nothing sealed is invalid";
}

TEST(ProtocolVectors, DocumentMessageOfKindSevenIsStoredAsTwo) {
    const auto message = messageOf("documentMessage");
    // The size is checked first because the next line reads index 1.
    ASSERT_GE(message.size(), 2u);
    ASSERT_EQ(message[1], 7) << "the vector sends kind 7";
    ServerDocument document;
    ASSERT_TRUE(decodeDocumentMessage(message, document));
    EXPECT_EQ(document.kind, 2);
    EXPECT_EQ(document.version, 3);
    EXPECT_EQ(document.text, "# Terms\nOk\n");

    std::vector<uint8_t> reencoded = encodeDocumentMessage(document);
    // The document now holds kind 2 and is encoded that way, so the kind byte is set back to 7
    // before the remaining bytes are compared with the vector.
    reencoded[1] = 7;
    EXPECT_EQ(reencoded, message);
}
