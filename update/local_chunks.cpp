// The held chunks' index, and reading a chunk back from where it lies.
#include "update/local_chunks.h"

#include <cstring>
#include <fstream>

uint32_t LocalChunks::fileNumber(const std::filesystem::path& path) {
    // Chunks come a file at a time: the file noted last is nearly always the one.
    if (files.empty() || files.back() != path) files.push_back(path);
    return static_cast<uint32_t>(files.size() - 1);
}

uint64_t LocalChunks::keyOf(const ChunkDigest& digest) {
    uint64_t key = 0;
    std::memcpy(&key, digest.data(), sizeof key);
    return key != 0 ? key : 1;  // 0 marks an empty slot
}

size_t LocalChunks::slotOf(uint64_t key) const {
    const size_t mask = slots.size() - 1;
    size_t i = static_cast<size_t>(key ^ (key >> 29)) & mask;
    while (slots[i].key != key && slots[i].key != 0) i = (i + 1) & mask;
    return i;
}

void LocalChunks::grow() {
    std::vector<Slot> old = std::move(slots);
    // Forgotten places are dropped on the way: the table doubles only when the ones kept need it,
    // so it is a third to seven tenths full.
    size_t capacity = 1024;
    while (capacity / 2 < count + 1) capacity *= 2;
    slots.assign(capacity, Slot());
    used = 0;
    for (const Slot& s : old)
        if (s.key != 0 && s.place.size != 0) {
            slots[slotOf(s.key)] = s;
            ++used;
        }
}

void LocalChunks::note(const ChunkDigest& digest, const ChunkPlace& place) {
    if ((used + 1) * 10 > slots.size() * 7) grow();
    const uint64_t key = keyOf(digest);
    Slot& slot = slots[slotOf(key)];
    if (slot.key == key && slot.place.size != 0) return;  // The first place noted is kept
    if (slot.key == 0) ++used;
    slot = Slot{key, place};
    ++count;
}

void LocalChunks::add(const ChunkDigest& digest, const std::filesystem::path& path, uint64_t offset, uint32_t size) {
    if (!find(digest)) note(digest, ChunkPlace{fileNumber(path), size, offset});
}

void LocalChunks::addList(const ChunkList& list, const std::filesystem::path& path) {
    if (list.chunks.empty()) return;
    const uint32_t file = fileNumber(path);
    for (const ChunkEntry& c : list.chunks) note(c.digest, ChunkPlace{file, c.size, c.offset});
}

void LocalChunks::moved(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The file moved is nearly always one of the last noted.
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        if (*it == from) {
            *it = to;
            return;
        }
}

bool LocalChunks::addFile(const std::filesystem::path& path) {
    ChunkList list;
    if (!cutFileChunks(path, list)) return false;
    addList(list, path);
    return true;
}

const ChunkPlace* LocalChunks::find(const ChunkDigest& digest) const {
    if (slots.empty()) return nullptr;
    const Slot& slot = slots[slotOf(keyOf(digest))];
    return slot.key != 0 && slot.place.size != 0 ? &slot.place : nullptr;
}

bool LocalChunks::read(const ChunkDigest& digest, std::vector<uint8_t>& bytes) {
    if (slots.empty()) return false;
    Slot& slot = slots[slotOf(keyOf(digest))];
    if (slot.key == 0 || slot.place.size == 0) return false;
    const ChunkPlace& place = slot.place;
    std::ifstream in(files[place.file], std::ios::binary);
    bytes.resize(place.size);
    in.seekg(static_cast<std::streamoff>(place.offset));
    if (in && in.read(reinterpret_cast<char*>(bytes.data()), place.size) && digestOfBytes(bytes) == digest) return true;
    slot.place.size = 0;  // Forgotten
    --count;
    bytes.clear();
    return false;
}
