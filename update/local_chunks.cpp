// The held chunks' index, and reading a chunk back from where it lies.
#include "update/local_chunks.h"

#include <fstream>

void LocalChunks::add(const ChunkDigest& digest, const std::filesystem::path& path, uint64_t offset, uint32_t size) {
    places.emplace(digest, ChunkPlace{path, offset, size});
}

void LocalChunks::addList(const ChunkList& list, const std::filesystem::path& path) {
    for (const ChunkEntry& c : list.chunks) add(c.digest, path, c.offset, c.size);
}

bool LocalChunks::addFile(const std::filesystem::path& path) {
    ChunkList list;
    if (!cutFileChunks(path, list)) return false;
    addList(list, path);
    return true;
}

const ChunkPlace* LocalChunks::find(const ChunkDigest& digest) const {
    auto it = places.find(digest);
    return it == places.end() ? nullptr : &it->second;
}

bool LocalChunks::read(const ChunkDigest& digest, std::vector<uint8_t>& bytes) {
    auto it = places.find(digest);
    if (it == places.end()) return false;
    const ChunkPlace& place = it->second;
    std::ifstream in(place.path, std::ios::binary);
    bytes.resize(place.size);
    in.seekg(static_cast<std::streamoff>(place.offset));
    if (in && in.read(reinterpret_cast<char*>(bytes.data()), place.size) && digestOfBytes(bytes) == digest) return true;
    places.erase(it);
    bytes.clear();
    return false;
}
