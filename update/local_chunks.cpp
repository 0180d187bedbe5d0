// The held chunks' index, and reading a chunk back from where it lies.
#include "update/local_chunks.h"

#include <fstream>

uint32_t LocalChunks::fileNumber(const std::filesystem::path& path) {
    // Chunks come a file at a time: the file noted last is nearly always the one.
    if (files.empty() || files.back() != path) files.push_back(path);
    return static_cast<uint32_t>(files.size() - 1);
}

void LocalChunks::add(const ChunkDigest& digest, const std::filesystem::path& path, uint64_t offset, uint32_t size) {
    if (places.count(digest)) return;  // The first place noted is kept
    places.emplace(digest, ChunkPlace{fileNumber(path), size, offset});
}

void LocalChunks::addList(const ChunkList& list, const std::filesystem::path& path) {
    if (list.chunks.empty()) return;
    const uint32_t file = fileNumber(path);
    for (const ChunkEntry& c : list.chunks) places.emplace(c.digest, ChunkPlace{file, c.size, c.offset});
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
    auto it = places.find(digest);
    return it == places.end() ? nullptr : &it->second;
}

bool LocalChunks::read(const ChunkDigest& digest, std::vector<uint8_t>& bytes) {
    auto it = places.find(digest);
    if (it == places.end()) return false;
    const ChunkPlace& place = it->second;
    std::ifstream in(files[place.file], std::ios::binary);
    bytes.resize(place.size);
    in.seekg(static_cast<std::streamoff>(place.offset));
    if (in && in.read(reinterpret_cast<char*>(bytes.data()), place.size) && digestOfBytes(bytes) == digest) return true;
    places.erase(it);
    bytes.clear();
    return false;
}
