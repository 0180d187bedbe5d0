// Handing out the current file's ranges, matching chunks to them, and taking them back.
#include "update/chunk_scheduler.h"

#include <algorithm>

void ChunkScheduler::begin(std::vector<uint64_t> queue) {
    files = std::move(queue);
    position = 0;
    startFile(0);
}

void ChunkScheduler::startFile(uint32_t from) {
    nextOffset = receivedOfFile = from;
    asked.clear();
    takenBack.clear();
}

void ChunkScheduler::requestMore(UpdateSource& source, const FileEntry& entry) {
    while (outstanding() < std::max(window, 1) && (!takenBack.empty() || nextOffset < entry.size)) {
        uint32_t offset = 0;
        if (!takenBack.empty()) {
            offset = takenBack.front();
            takenBack.pop_front();
        } else {
            offset = nextOffset;
            nextOffset += std::min<uint32_t>(entry.size - nextOffset, ChunkSize);
        }
        source.askForChunk(entry.name, offset);
        asked.push_back(offset);
    }
    source.flush();
}

bool ChunkScheduler::accept(const FileChunk& chunk, const FileEntry& entry) {
    if (chunk.name != entry.name || chunk.fileSize != entry.size ||
        uint64_t(chunk.offset) + chunk.data.size() > entry.size)
        return false;  // Not a piece of the current file (a late one of an earlier file, or garbage)
    receivedOfFile += static_cast<uint32_t>(chunk.data.size());
    auto answered = std::find(asked.begin(), asked.end(), chunk.offset);
    if (answered != asked.end())
        asked.erase(answered);
    else if (!asked.empty())
        asked.pop_front();
    return true;
}

void ChunkScheduler::takeBack() {
    takenBack.insert(takenBack.end(), asked.begin(), asked.end());
    asked.clear();
}
