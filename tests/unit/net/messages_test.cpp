// The message catalogue: both sides' encoders and decoders against each other, limits, and the
// official-server test.
#include <gtest/gtest.h>

#include "build_settings.h"
#include "net/message_codec.h"
#include "net/messages.h"
#include "net/secure_channel.h"

TEST(Messages, ClientKeyAndDocumentRequestLayout) {
    std::array<uint8_t, 32> key{};
    // Different marks at both ends of the key show up a copy that is shifted or one byte short.
    key[0] = 0xaa;
    key[31] = 0xbb;
    const auto clientKey = encodeClientKey(key);
    ASSERT_EQ(clientKey.size(), 33u);
    EXPECT_EQ(clientKey[0], 59);
    EXPECT_EQ(clientKey[1], 0xaa);
    EXPECT_EQ(clientKey[32], 0xbb);
    std::array<uint8_t, 32> decoded{};
    ASSERT_TRUE(decodeClientKey(clientKey, decoded));
    EXPECT_EQ(decoded, key);
    // The same message without its last byte: a 31-byte key is refused, not padded.
    EXPECT_FALSE(decodeClientKey(std::span(clientKey.data(), 32), decoded));

    EXPECT_EQ(encodeDocumentRequest(DocumentKind::PrivacyPolicy), (std::vector<uint8_t>{34, 1}));
    // Starts at a value the message does not hold, so the check below proves that the decoder
    // wrote it.
    uint8_t kind = 9;
    ASSERT_TRUE(decodeDocumentRequest(std::vector<uint8_t>{34, 2}, kind));
    EXPECT_EQ(kind, 2);
}

TEST(Messages, AccountRequestOpensOnlyWithTheServerKeyAndKeepsEveryField) {
    const KeyPair server = makeKeyPair();
    AccountRequest request;
    request.kind = AccountRequestKind::SignUp;
    request.sessionNonce.fill(0x5a);
    request.username = "ada";
    request.credential = "correct horse";
    request.email = "ada@example.org";
    // Longer than a str8 can carry, so it comes back cut to 255 characters without the request
    // being refused.
    request.nickname = std::string(300, 'n');
    request.replyPublicKey.fill(0x11);
    request.code = "ABC123";
    // Both versions lie outside 16 bits and are limited to the nearest end, giving 0 and 65535. A
    // plain cast would give 65531 and 4464, which look like real versions.
    request.termsVersion = -5;
    request.privacyVersion = 70000;
    const auto message = encodeAccountRequest(request, publicHalf(server));
    EXPECT_EQ(message[0], 11);
    EXPECT_EQ(message[1], 1);
    // Reads from position 2, behind the type and the kind, which both travel unsealed. The length
    // found there covers the rest of the message: its size less 1 + 1 + 4 bytes.
    MessageReader outer(message, 2);
    EXPECT_EQ(outer.readU32(), message.size() - 6);

    AccountRequest opened;
    ASSERT_TRUE(decodeAccountRequest(message, server, opened));
    EXPECT_EQ(opened.kind, AccountRequestKind::SignUp);
    EXPECT_EQ(opened.sessionNonce, request.sessionNonce);
    EXPECT_EQ(opened.username, "ada");
    EXPECT_EQ(opened.credential, "correct horse");
    EXPECT_EQ(opened.email, "ada@example.org");
    // The test never sets this field; the 1 is what a request carries by itself.
    EXPECT_EQ(opened.clientFlag, 1);
    EXPECT_EQ(opened.nickname, std::string(255, 'n'));
    EXPECT_EQ(opened.replyPublicKey, request.replyPublicKey);
    EXPECT_EQ(opened.code, "ABC123");
    EXPECT_EQ(opened.termsVersion, 0);
    EXPECT_EQ(opened.privacyVersion, 65535);

    AccountRequest wrongKey;
    // A fresh key pair cannot open the sealed part, so the whole request is refused.
    EXPECT_FALSE(decodeAccountRequest(message, makeKeyPair(), wrongKey));
}

TEST(Messages, AccountReplyRoundTripAndLimits) {
    const KeyPair replyKeys = makeKeyPair();
    AccountReply reply;
    // A refusal made this way still has its sealed part, so the name and the ban fields arrive
    // although ok is false.
    reply.ok = false;
    reply.message = "Check your mail";
    reply.username = "ada";
    // Neither this value nor the next survives the trip: both come back as 2. The round trip does
    // not tell whether the encoder or the decoder limits them.
    reply.extraTier = 9;
    reply.extraBits = 0xfe;
    reply.awaitingVerification = true;
    // Eight different bytes, so a wrong byte order or a cut to 32 bits would show. The end of the
    // ban is carried even though banned is false.
    reply.banEnds = 0x0102030405060708;
    auto message = encodeAccountReply(reply, publicHalf(replyKeys));
    message.push_back(0xee);  // Bytes after the last field are ignored

    AccountReply decoded;
    ASSERT_TRUE(decodeAccountReply(message, replyKeys, decoded));
    EXPECT_FALSE(decoded.ok);
    EXPECT_EQ(decoded.message, "Check your mail");
    EXPECT_EQ(decoded.username, "ada");
    EXPECT_EQ(decoded.extraTier, 2);
    EXPECT_TRUE(decoded.extraTierSet);
    EXPECT_EQ(decoded.extraBits, 2);
    EXPECT_TRUE(decoded.awaitingVerification);
    EXPECT_FALSE(decoded.banned);
    EXPECT_EQ(decoded.banEnds, 0x0102030405060708u);
}

TEST(Messages, AccountReplyWithAShortInnerPayloadIsDropped) {
    const KeyPair replyKeys = makeKeyPair();
    MessageWriter inner(0);
    // The writer starts with a type byte, which the sealed payload does not have, so it is removed
    // before the fields are written.
    inner.bytes.clear();
    inner.writeU32(1);
    inner.writeStr8("ada");  // And nothing more
    // The sealing itself is valid. The reply opens with the right key, and the refusal can only
    // come from the fields missing inside.
    const auto sealed = sealToPublicKey(inner.bytes, publicHalf(replyKeys));
    // Built by hand because encodeAccountReply writes a complete payload. The order is type, ok,
    // message, a 32-bit number and the sealed part.
    MessageWriter outer(12);
    outer.writeU8(1);
    outer.writeStr8("hi");
    outer.writeU32(0);
    outer.writeBlob32(sealed);
    AccountReply reply;
    EXPECT_FALSE(decodeAccountReply(outer.bytes, replyKeys, reply));
    // The name was readable before the payload ran out. A decoder that filled the caller's reply
    // field by field would leave it there.
    EXPECT_EQ(reply.username, "") << "nothing of a dropped reply is kept";
}

TEST(Messages, DecodersRefuseEmptyAndForeignMessages) {
    const std::vector<uint8_t> empty;
    // Ten bytes with a type that none of these decoders accepts, so the refusal does not depend on
    // the message being too short to hold a type.
    const std::vector<uint8_t> foreign{99, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ServerHello hello;
    AccountReply reply;
    ServerDocument document;
    AccountRequest request;
    const KeyPair keys = makeKeyPair();
    for (const auto& message : {empty, foreign}) {
        EXPECT_FALSE(decodeServerHello(message, hello));
        EXPECT_FALSE(decodeAccountReply(message, keys, reply));
        EXPECT_FALSE(decodeDocumentMessage(message, document));
        EXPECT_FALSE(decodeAccountRequest(message, keys, request));
    }
}

TEST(OfficialServer, SettingsThatNameTheOfficialServer) {
    const std::string host = BuildSettings::DefaultServerHost;
    const std::string ip = BuildSettings::FallbackIpv4;
    struct Case {
        std::string setting;
        bool official;
    };
    std::string upper = host;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The host or the fallback address counts, alone or with port 27777. The comparison is exact:
    // another port, capitals or a trailing space make it some other server.
    const std::vector<Case> cases = {
        {host, true},   {host + ":27777", true}, {ip, true},  {ip + ":27777", true},  {host + ":27778", false},
        {upper, false}, {host + " ", false},     {"", false}, {"example.org", false},
    };
    std::array<uint8_t, 32> official{};
    ASSERT_TRUE(fromHex(BuildSettings::OfficialServerKeyHex, official));
    std::array<uint8_t, 32> other = official;
    // One flipped bit is enough to make it a different key.
    other[0] ^= 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(isOfficialServer(c.setting), c.official);
        // The official key passes for every setting in the table. Any other key is refused only
        // where the setting names the official server; for "example.org" this check accepts it, so
        // a true result there says nothing about who the server is.
        EXPECT_TRUE(checkServerKey(c.setting, official));
        EXPECT_EQ(checkServerKey(c.setting, other), !c.official);
    }
}

TEST(OfficialServer, HexDigits) {
    // Each byte gives two lower-case digits with its leading zero kept, so 0x0f becomes "0f" and
    // the text is twice as long as the data.
    EXPECT_EQ(toHex(std::vector<uint8_t>{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
    EXPECT_EQ(toHex(std::vector<uint8_t>{}), "");
}
