// The gear-hash chunker and the stored chunk list.
#include "update/chunking.h"

#include <sodium.h>

#include <cstring>
#include <fstream>

#include "net/secure_channel.h"
#include "update/content_hash.h"

namespace {

// The gear table: 256 fixed pseudo-random words (splitmix64 from a fixed seed). Publisher and
// launcher must cut alike, so these values are part of the release format and never change.
constexpr std::array<uint64_t, 256> MakeGear() {
    std::array<uint64_t, 256> table{};
    uint64_t state = 0x7661'6e74'6f72'6364ULL;
    for (uint64_t& word : table) {
        state += 0x9e3779b97f4a7c15ULL;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        word = z ^ (z >> 31);
    }
    return table;
}
constexpr std::array<uint64_t, 256> Gear = MakeGear();

// The hash shifts one bit a byte, so its top bit depends on the last 64 bytes only: the cut
// condition looks at the top bits. Before the average size a cut needs one more of them to be
// zero, after it one fewer: the sizes spread a little less around the average, while a cut the
// old bytes had is still found after an edit (a stricter mask before the average would skip
// them, and cuts would fall back into step only several chunks later). Measured with
// delta_bench's patch: 16/15 bits cut 64 MiB into 1,005 chunks and fetch 1.07x the changed bytes,
// 18/14 bits 1.37x.
constexpr uint64_t TopBits(int n) { return ~0ULL << (64 - n); }
constexpr uint64_t MaskBeforeAverage = TopBits(16);
constexpr uint64_t MaskAfterAverage = TopBits(15);
constexpr size_t HashWindow = 64;

constexpr uint32_t ListMagic = 0x314c4356;  // "VCL1"
constexpr size_t ListHeaderBytes = 4 + 8 + 4;
constexpr size_t ListEntryBytes = 8 + 4 + 32;

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

std::string chunkDigestHex(const ChunkDigest& digest) { return lowerHex(digest); }

bool chunkDigestFromHex(std::string_view hex, ChunkDigest& digest) {
    if (hex.size() != 64) return false;
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    size_t used = 0;
    return sodium_hex2bin(digest.data(), digest.size(), hex.data(), hex.size(), nullptr, &used, nullptr) == 0 &&
           used == digest.size();
}

ChunkDigest digestOfBytes(std::span<const uint8_t> bytes) {
    ensureSodium();
    ChunkDigest digest{};
    crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    return digest;
}

size_t nextChunkLength(std::span<const uint8_t> data) {
    size_t length = data.size() < MaxChunkBytes ? data.size() : MaxChunkBytes;
    if (length <= MinChunkBytes) return length;
    uint64_t hash = 0;
    for (size_t i = MinChunkBytes - HashWindow; i < MinChunkBytes; ++i) hash = (hash << 1) + Gear[data[i]];
    size_t i = MinChunkBytes;
    size_t easeAt = AvgChunkBytes < length ? AvgChunkBytes : length;
    for (; i < easeAt; ++i) {
        hash = (hash << 1) + Gear[data[i]];
        if ((hash & MaskBeforeAverage) == 0) return i + 1;
    }
    for (; i < length; ++i) {
        hash = (hash << 1) + Gear[data[i]];
        if ((hash & MaskAfterAverage) == 0) return i + 1;
    }
    return length;
}

void ChunkCutter::add(std::span<const uint8_t> bytes, const ChunkVisitor& each) {
    while (!bytes.empty()) {
        // Twice the largest chunk: a cut always sees a whole chunk's worth ahead.
        size_t room = 2 * MaxChunkBytes - buffer.size();
        size_t take = bytes.size() < room ? bytes.size() : room;
        buffer.insert(buffer.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        cutWhile(false, each);
    }
}

void ChunkCutter::finish(const ChunkVisitor& each) { cutWhile(true, each); }

void ChunkCutter::reset() {
    buffer.clear();
    cut = ChunkList();
}

void ChunkCutter::cutWhile(bool atEnd, const ChunkVisitor& each) {
    size_t start = 0;
    while (buffer.size() - start >= MaxChunkBytes || (atEnd && start < buffer.size())) {
        std::span<const uint8_t> rest(buffer.data() + start, buffer.size() - start);
        size_t length = nextChunkLength(rest);
        ChunkEntry entry;
        entry.offset = cut.fileSize;
        entry.size = static_cast<uint32_t>(length);
        entry.digest = digestOfBytes(rest.first(length));
        if (each) each(entry, rest.first(length));
        cut.chunks.push_back(entry);
        cut.fileSize += length;
        start += length;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
}

bool cutChunks(const std::function<long(std::span<uint8_t>)>& read, ChunkList& list, const ChunkVisitor& each) {
    ChunkCutter cutter;
    std::vector<uint8_t> piece(MaxChunkBytes);
    for (;;) {
        long n = read(piece);
        if (n < 0) return false;
        if (n == 0) break;
        cutter.add(std::span<const uint8_t>(piece.data(), static_cast<size_t>(n)), each);
    }
    cutter.finish(each);
    list = cutter.list();
    return true;
}

bool cutFileChunks(const std::filesystem::path& path, ChunkList& list, const ChunkVisitor& each) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bool failed = false;
    bool ok = cutChunks(
        [&](std::span<uint8_t> into) -> long {
            in.read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(into.size()));
            if (in.bad()) {
                failed = true;
                return -1;
            }
            return static_cast<long>(in.gcount());
        },
        list, each);
    return ok && !failed;
}

std::vector<uint8_t> encodeChunkList(const ChunkList& list) {
    std::vector<uint8_t> out;
    out.reserve(ListHeaderBytes + list.chunks.size() * ListEntryBytes);
    put32(out, ListMagic);
    put64(out, list.fileSize);
    put32(out, static_cast<uint32_t>(list.chunks.size()));
    for (const ChunkEntry& c : list.chunks) {
        put64(out, c.offset);
        put32(out, c.size);
        out.insert(out.end(), c.digest.begin(), c.digest.end());
    }
    return out;
}

std::string decodeChunkList(std::span<const uint8_t> bytes, uint64_t expectedSize, ChunkList& list) {
    list = ChunkList();
    if (bytes.size() < ListHeaderBytes || get32(bytes.data()) != ListMagic) return "not a chunk list";
    uint64_t fileSize = get64(bytes.data() + 4);
    uint32_t count = get32(bytes.data() + 12);
    if (fileSize != expectedSize) return "a chunk list for a file of another size";
    // Every chunk but the last holds at least MinChunkBytes, and a non-empty file at least one.
    uint64_t most = fileSize / MinChunkBytes + 1;
    if (fileSize == 0 ? count != 0 : (count == 0 || count > most)) return "a chunk count that does not fit the size";
    if (bytes.size() != ListHeaderBytes + static_cast<uint64_t>(count) * ListEntryBytes)
        return "a chunk list of the wrong length";
    ChunkList read;
    read.fileSize = fileSize;
    read.chunks.reserve(count);
    uint64_t next = 0;
    const uint8_t* p = bytes.data() + ListHeaderBytes;
    for (uint32_t i = 0; i < count; ++i, p += ListEntryBytes) {
        ChunkEntry c;
        c.offset = get64(p);
        c.size = get32(p + 8);
        std::memcpy(c.digest.data(), p + 12, c.digest.size());
        if (c.offset != next) return "chunks that overlap or leave a gap";
        if (c.size == 0 || c.size > MaxChunkBytes) return "a chunk of an impossible size";
        if (i + 1 < count && c.size < MinChunkBytes) return "a chunk shorter than the chunker cuts";
        if (c.size > fileSize - next) return "chunks that run past the end of the file";
        next += c.size;
        read.chunks.push_back(c);
    }
    if (next != fileSize) return "chunks that do not add up to the file's size";
    list = std::move(read);
    return "";
}
