// Encoders and decoders of the account link's messages, launcher side first, then server side.
// Plaintext that carried account secrets is wiped with sodium_memzero once it has been used.
#include "net/messages.h"

#include <algorithm>

#include <sodium.h>

#include "net/message_codec.h"

namespace {

// Big enough for the largest inner request payload (seven 255-byte strings at most), so the
// buffer never reallocates and leaves an unwiped copy of the credential behind.
constexpr size_t RequestPayloadCapacity = 16 + 32 + 1 + 4 + 6 * 256;
// Adds up to 1571 bytes. The largest payload encodeAccountReply writes is 1568: six strings of up
// to 256 bytes with their length byte, plus 32 bytes of fixed fields. The buffer holding the token
// therefore never reallocates. Raise this when a field is added.
constexpr size_t ReplyPayloadCapacity = 4 + 4 * 256 + 4 + 2 + 4 + 4 + 6 + 3 + 8 + 2 * 256;

// Saturates instead of wrapping: 70000 becomes 65535, where a bare cast would give 4464, and -1
// becomes 0.
uint16_t clampVersion(int64_t value) { return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, 65535)); }

// The empty test must come first, since message[0] needs a byte. The decoders call this before
// they reset their output, so a foreign message leaves the caller's record as it was.
bool startsWith(std::span<const uint8_t> message, MessageType type) {
    return !message.empty() && message[0] == static_cast<uint8_t>(type);
}

// clear() only sets the size to 0 and leaves the bytes in the storage, so they are zeroed first.
// Only the current size() bytes are covered; storage given up by an earlier reallocation is out of
// reach, which is why the encoders reserve up front.
void wipe(std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
    bytes.clear();
}

// Reads a u32 length and that many bytes; an impossible length clears ok without allocating.
std::span<const uint8_t> readSealedPart(MessageReader& reader) {
    const uint32_t length = reader.readU32();
    if (!reader.ok || reader.remaining() < length) {
        reader.ok = false;
        return {};
    }
    // A view into the message, not a copy: it must be used while the message buffer is still
    // alive.
    std::span<const uint8_t> part = reader.bytes.subspan(reader.pos, length);
    reader.pos += length;
    return part;
}

}  // namespace

std::vector<uint8_t> encodeClientKey(std::span<const uint8_t, 32> clientPublicKey) {
    MessageWriter writer(static_cast<uint8_t>(MessageType::ClientKey));
    writer.writeBlock(clientPublicKey);
    // A member of a local object is not moved implicitly on return; without std::move the vector
    // would be copied.
    return std::move(writer.bytes);
}

std::vector<uint8_t> encodeDocumentRequest(DocumentKind kind) {
    MessageWriter writer(static_cast<uint8_t>(MessageType::DocumentRequest));
    writer.writeU8(static_cast<uint8_t>(kind));
    return std::move(writer.bytes);
}

// The payload has no tags or field names, so the order and widths of these writes must stay the
// same as the reads in decodeAccountRequest. The kind travels outside the sealed part.
std::vector<uint8_t> encodeAccountRequest(const AccountRequest& request, std::span<const uint8_t, 32> serverStaticKey) {
    MessageWriter inner(0);
    // The constructor has pushed a type byte that the inner payload does not have. Dropping it
    // puts the nonce at offset 0, where the decoder's reader starts.
    inner.bytes.clear();
    inner.bytes.reserve(RequestPayloadCapacity);
    inner.writeBlock(request.sessionNonce);
    inner.writeStr8(request.username);
    inner.writeStr8(request.credential);
    inner.writeStr8(request.email);
    inner.writeU8(request.clientFlag);
    inner.writeStr8(request.nickname);
    inner.writeBlock(request.replyPublicKey);
    inner.writeStr8(request.code);
    inner.writeU16(clampVersion(request.termsVersion));
    inner.writeU16(clampVersion(request.privacyVersion));
    std::vector<uint8_t> sealed = sealToServer(inner.bytes, serverStaticKey);
    // The plaintext is needed only until it is sealed; from here on just the sealed copy is used.
    wipe(inner.bytes);

    MessageWriter writer(static_cast<uint8_t>(MessageType::AccountRequest));
    writer.writeU8(static_cast<uint8_t>(request.kind));
    writer.writeBlob32(sealed);
    return std::move(writer.bytes);
}

bool decodeServerHello(std::span<const uint8_t> message, ServerHello& hello) {
    if (!startsWith(message, MessageType::ServerHello)) return false;
    // Resets the record so that list entries of an earlier hello do not pile up in front of the
    // new ones.
    hello = ServerHello{};
    MessageReader reader(message);
    hello.protocolVersion = reader.readU16();
    if (!reader.ok) return false;
    // Another version may lay out the rest differently, so nothing more is read. The result is
    // still true with the other fields at their defaults: callers must compare protocolVersion
    // before using them.
    if (hello.protocolVersion != ProtocolVersion) return true;
    hello.serverWord = reader.readU32();
    reader.readBlock(hello.serverStaticKey);
    reader.readBlock(hello.sessionNonce);
    reader.readBlock(hello.serverEphemeralKey);
    const uint8_t flags = reader.readU8();
    // Bit 0 is serverFlagA and bit 1 serverFlagB, so a byte of 3 sets both; higher bits are
    // ignored.
    hello.serverFlagA = flags & 1;
    hello.serverFlagB = flags & 2;
    hello.serverByte = reader.readU8();
    hello.serverText = reader.readStr8();
    const uint8_t listCount = reader.readCount();
    for (uint8_t i = 0; i < listCount; ++i) hello.serverList.push_back(reader.readStr8());
    const uint8_t entryCount = reader.readCount();
    // An entry takes at least 13 bytes (1 + 8 + 4), while readCount only vouches for one each. A
    // count of 10 with 20 bytes left gets through, runs short in the second entry and fills the
    // rest with zeros; the final ok turns that into false.
    for (uint8_t i = 0; i < entryCount; ++i) {
        ServerEntry entry;
        entry.name = reader.readStr8();
        entry.value64 = reader.readU64();
        entry.value32 = reader.readU32();
        hello.serverEntries.push_back(std::move(entry));
    }
    return reader.ok;
}

bool decodeAccountReply(std::span<const uint8_t> message, const KeyPair& replyKeys, AccountReply& reply) {
    if (!startsWith(message, MessageType::AccountReply)) return false;
    reply = AccountReply{};
    MessageReader outer(message);
    reply.ok = outer.readU8() != 0;
    reply.message = outer.readStr8();
    reply.extraWordOuter = outer.readU32();
    std::span<const uint8_t> sealed = readSealedPart(outer);
    if (!outer.ok) return false;
    // A success without a sealed part is rejected, because it would have no account fields. A
    // refusal keeps its message and extraWordOuter.
    if (sealed.empty()) return !reply.ok;  // A plain refusal carries nothing sealed

    std::vector<uint8_t> plain;
    if (!openSealed(sealed, replyKeys, plain)) return false;
    // The opened payload has no type byte, so reading starts at 0 rather than the default 1.
    MessageReader inner(plain, 0);
    reply.extraWordA = inner.readU32();
    reply.username = inner.readStr8();
    reply.token = inner.readStr8();
    reply.extraByteA = inner.readU8();
    reply.extraByteB = inner.readU8();
    reply.extraWordB = inner.readU32();
    reply.nickname = inner.readStr8();
    reply.handle = inner.readStr8();
    const uint8_t tier = inner.readU8();
    reply.extraTier = std::min<uint8_t>(tier, 2);
    // Taken from the byte as received: 7 gives tier 2 and set, 0 gives tier 0 and not set.
    reply.extraTierSet = tier != 0;
    reply.extraWordC = inner.readU32();
    reply.extraShortA = inner.readU16();
    reply.extraShortB = inner.readU16();
    reply.extraShortC = inner.readU16();
    reply.extraBits = inner.readU8() & 3;
    reply.extraByteC = inner.readU8();
    const uint8_t flags = inner.readU8();
    // One bit per flag: 5 means awaitingVerification and dontRemember, but not banned.
    reply.awaitingVerification = flags & 1;
    reply.banned = flags & 2;
    reply.dontRemember = flags & 4;
    reply.banEnds = inner.readU64();
    reply.banReason = inner.readStr8();
    reply.bannedBy = inner.readStr8();
    const bool complete = inner.ok;
    wipe(plain);
    if (!complete) {
        // Resetting the record would drop the string without zeroing it, so the token is
        // overwritten first. After a success the token stays in reply, and the caller has to wipe
        // it.
        sodium_memzero(reply.token.data(), reply.token.size());
        reply = AccountReply{};
    }
    return complete;
}

bool decodeDocumentMessage(std::span<const uint8_t> message, ServerDocument& document) {
    if (!startsWith(message, MessageType::DocumentMessage)) return false;
    document = ServerDocument{};
    MessageReader reader(message);
    // The cap keeps the value within DocumentKind: 9 becomes 2. A missing byte reads as 0, but
    // then the result is false.
    document.kind = std::min<uint8_t>(reader.readU8(), 2);
    document.version = reader.readU16();
    document.text = reader.readText32();
    return reader.ok;
}

// Mirror of decodeServerHello: a change to the order or width of a field has to be made in both.
std::vector<uint8_t> encodeServerHello(const ServerHello& hello) {
    MessageWriter writer(static_cast<uint8_t>(MessageType::ServerHello));
    writer.writeU16(hello.protocolVersion);
    // With a different version the message is three bytes long, the type and the version, which is
    // as far as the decoder reads.
    if (hello.protocolVersion != ProtocolVersion) return std::move(writer.bytes);
    writer.writeU32(hello.serverWord);
    writer.writeBlock(hello.serverStaticKey);
    writer.writeBlock(hello.sessionNonce);
    writer.writeBlock(hello.serverEphemeralKey);
    writer.writeU8(static_cast<uint8_t>((hello.serverFlagA ? 1 : 0) | (hello.serverFlagB ? 2 : 0)));
    // Only the low byte travels: 300 would arrive as 44.
    writer.writeU8(static_cast<uint8_t>(hello.serverByte));
    writer.writeStr8(hello.serverText);
    // The count is a single byte, so elements past 255 are left out. The count written and the
    // loop must use the same number, or the reader would take list data for the fields that
    // follow.
    const size_t listCount = std::min<size_t>(hello.serverList.size(), 255);
    writer.writeU8(static_cast<uint8_t>(listCount));
    for (size_t i = 0; i < listCount; ++i) writer.writeStr8(hello.serverList[i]);
    const size_t entryCount = std::min<size_t>(hello.serverEntries.size(), 255);
    writer.writeU8(static_cast<uint8_t>(entryCount));
    for (size_t i = 0; i < entryCount; ++i) {
        writer.writeStr8(hello.serverEntries[i].name);
        writer.writeU64(hello.serverEntries[i].value64);
        writer.writeU32(hello.serverEntries[i].value32);
    }
    return std::move(writer.bytes);
}

// Writes the inner fields in the order decodeAccountReply reads them. extraTierSet is not sent;
// the decoder derives it from a non-zero tier.
std::vector<uint8_t> encodeAccountReply(const AccountReply& reply, std::span<const uint8_t, 32> replyPublicKey) {
    MessageWriter inner(0);
    inner.bytes.clear();
    inner.bytes.reserve(ReplyPayloadCapacity);
    inner.writeU32(reply.extraWordA);
    inner.writeStr8(reply.username);
    inner.writeStr8(reply.token);
    inner.writeU8(reply.extraByteA);
    inner.writeU8(reply.extraByteB);
    inner.writeU32(reply.extraWordB);
    inner.writeStr8(reply.nickname);
    inner.writeStr8(reply.handle);
    inner.writeU8(reply.extraTier);
    inner.writeU32(reply.extraWordC);
    inner.writeU16(reply.extraShortA);
    inner.writeU16(reply.extraShortB);
    inner.writeU16(reply.extraShortC);
    inner.writeU8(reply.extraBits);
    inner.writeU8(reply.extraByteC);
    inner.writeU8(static_cast<uint8_t>((reply.awaitingVerification ? 1 : 0) | (reply.banned ? 2 : 0) |
                                       (reply.dontRemember ? 4 : 0)));
    inner.writeU64(reply.banEnds);
    inner.writeStr8(reply.banReason);
    inner.writeStr8(reply.bannedBy);
    std::vector<uint8_t> sealed = sealToPublicKey(inner.bytes, replyPublicKey);
    wipe(inner.bytes);

    MessageWriter writer(static_cast<uint8_t>(MessageType::AccountReply));
    writer.writeU8(reply.ok ? 1 : 0);
    writer.writeStr8(reply.message);
    writer.writeU32(reply.extraWordOuter);
    writer.writeBlob32(sealed);
    return std::move(writer.bytes);
}

std::vector<uint8_t> encodeAccountRefusal(const std::string& message, uint32_t extraWordOuter) {
    MessageWriter writer(static_cast<uint8_t>(MessageType::AccountReply));
    writer.writeU8(0);
    writer.writeStr8(message);
    writer.writeU32(extraWordOuter);
    // A sealed length of zero. Together with the ok byte of 0 this is the one form
    // decodeAccountReply accepts without opening anything.
    writer.writeU32(0);
    return std::move(writer.bytes);
}

std::vector<uint8_t> encodeDocumentMessage(const ServerDocument& document) {
    MessageWriter writer(static_cast<uint8_t>(MessageType::DocumentMessage));
    writer.writeU8(document.kind);
    writer.writeU16(document.version);
    writer.writeText32(document.text);
    return std::move(writer.bytes);
}

bool decodeClientKey(std::span<const uint8_t> message, std::array<uint8_t, 32>& clientPublicKey) {
    if (!startsWith(message, MessageType::ClientKey)) return false;
    MessageReader reader(message);
    // A short message leaves clientPublicKey unchanged, since readBlock copies all 32 bytes or
    // none.
    reader.readBlock(clientPublicKey);
    return reader.ok;
}

bool decodeDocumentRequest(std::span<const uint8_t> message, uint8_t& kind) {
    if (!startsWith(message, MessageType::DocumentRequest)) return false;
    MessageReader reader(message);
    // A missing byte gives kind 0, which is also TermsOfService, so only the return value tells
    // the two apart.
    kind = reader.readU8();
    return reader.ok;
}

bool decodeAccountRequest(std::span<const uint8_t> message, const KeyPair& serverStaticKeyPair,
                          AccountRequest& request) {
    if (!startsWith(message, MessageType::AccountRequest)) return false;
    request = AccountRequest{};
    MessageReader outer(message);
    request.rawKind = outer.readU8();
    // An unknown kind is not cast: for a byte of 9, rawKind is 9 and kind stays at its default
    // PasswordLogIn. Callers must check rawKind before they act on kind.
    if (request.rawKind < AccountRequestKindCount) request.kind = static_cast<AccountRequestKind>(request.rawKind);
    std::span<const uint8_t> sealed = readSealedPart(outer);
    if (!outer.ok) return false;

    std::vector<uint8_t> plain;
    // An empty sealed part also goes through here, as a request has no plain form. After a failure
    // request still holds the outer kind.
    if (!openSealed(sealed, serverStaticKeyPair, plain)) return false;
    MessageReader inner(plain, 0);
    inner.readBlock(request.sessionNonce);
    request.username = inner.readStr8();
    request.credential = inner.readStr8();
    request.email = inner.readStr8();
    request.clientFlag = inner.readU8();
    request.nickname = inner.readStr8();
    inner.readBlock(request.replyPublicKey);
    request.code = inner.readStr8();
    request.termsVersion = inner.readU16();
    request.privacyVersion = inner.readU16();
    const bool complete = inner.ok;
    wipe(plain);
    if (!complete) {
        // As with the reply's token, the credential is zeroed before the reset drops it. After a
        // success it belongs to the caller, who must wipe it.
        sodium_memzero(request.credential.data(), request.credential.size());
        request = AccountRequest{};
    }
    return complete;
}
