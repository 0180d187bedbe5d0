// Handing out ranges of the current file and of those after it, matching chunks to them, keeping
// the early ones, and taking them back.
#include "update/chunk_scheduler.h"

#include <algorithm>
#include <iterator>

#include "platform/clock.h"

void ChunkScheduler::begin(std::vector<uint64_t> queue, const std::vector<FileEntry>& listEntries) {
    files = std::move(queue);
    entries = &listEntries;
    position = 0;
    asked.clear();
    askedBytes = 0;
    early.clear();
    aheadPosition = 0;
    aheadOffset = 0;
    window.reset();
    fresh = true;
    carried = 0;
    startFile(0);
}

void ChunkScheduler::nextFile() {
    ++position;
    fresh = true;
    // What was asked for it ahead of its turn, whole or in part, stays asked.
    carried = 0;
    if (!finished() && aheadPosition > position)
        carried = static_cast<uint32_t>((*entries)[files[position]].size);
    else if (aheadPosition == position)
        carried = aheadOffset;
}

void ChunkScheduler::restartAt(size_t at, bool laterUntouched) {
    position = at;
    carried = 0;
    // Not fresh: what was asked of the file itself no longer counts.
    fresh = !laterUntouched;
    if (!laterUntouched) {
        asked.clear();
        askedBytes = 0;
        early.clear();
        aheadPosition = at;
        aheadOffset = 0;
    }
    startFile(0);
}

void ChunkScheduler::startFile(uint32_t from) {
    receivedOfFile = 0;
    receivedRanges.clear();
    markReceived(0, from);
    takenBack.clear();
    if (fresh) {
        nextOffset = std::max(from, carried);
    } else {
        // The file starts again: nothing asked for it before counts.
        nextOffset = from;
        for (auto it = asked.begin(); it != asked.end();)
            if (it->position == position) {
                askedBytes -= it->length;
                it = asked.erase(it);
            } else {
                ++it;
            }
    }
    // A file that starts with bytes held was not meant to be asked for ahead; what came of it
    // early is dropped rather than counted twice.
    if (from > 0 || !fresh) early.erase(position);
}

double ChunkScheduler::now() const { return clock ? clock() : MonotonicSeconds(); }

bool ChunkScheduler::hasRoom() const {
    return outstanding() < std::max(maxRequests, 1) && (asked.empty() || askedBytes < window.bytes());
}

void ChunkScheduler::ask(UpdateSource& source, const FileEntry& entry, size_t at, uint32_t offset) {
    const uint32_t length = std::min<uint32_t>(static_cast<uint32_t>(entry.size) - offset, ChunkSize);
    source.askForChunk(entry.name, offset);
    asked.push_back({at, offset, length, now()});
    askedBytes += length;
}

void ChunkScheduler::requestMore(UpdateSource& source, const FileEntry& entry) {
    fresh = false;
    while (hasRoom() && (!takenBack.empty() || nextOffset < entry.size)) {
        uint32_t offset = 0;
        if (!takenBack.empty()) {
            offset = takenBack.front();
            takenBack.pop_front();
        } else {
            offset = nextOffset;
            nextOffset += std::min<uint32_t>(static_cast<uint32_t>(entry.size) - nextOffset, ChunkSize);
        }
        ask(source, entry, position, offset);
    }
    // The current file is asked for whole: the files after it, in order, while they may be.
    if (takenBack.empty() && nextOffset >= entry.size && mayAskAhead && entries) {
        if (aheadPosition <= position) {
            aheadPosition = position + 1;
            aheadOffset = 0;
        }
        while (hasRoom() && aheadPosition < files.size()) {
            const FileEntry& next = (*entries)[files[aheadPosition]];
            if (aheadOffset == 0 && !mayAskAhead(files[aheadPosition])) break;
            if (aheadOffset >= next.size) {
                ++aheadPosition;
                aheadOffset = 0;
                continue;
            }
            ask(source, next, aheadPosition, aheadOffset);
            aheadOffset += asked.back().length;
        }
    }
    source.flush();
}

void ChunkScheduler::answered(std::deque<Range>::iterator range) {
    window.answered(range->askedAt, now(), range->length);
    askedBytes -= range->length;
    asked.erase(range);
}

uint32_t ChunkScheduler::markReceived(uint32_t from, uint32_t to) {
    if (from >= to) return 0;
    // The ranges that touch or overlap [from, to) are joined with it into one.
    auto it = receivedRanges.upper_bound(from);
    if (it != receivedRanges.begin() && std::prev(it)->second >= from) --it;
    uint32_t covered = 0, start = from, end = to;
    while (it != receivedRanges.end() && it->first <= to) {
        covered += std::min(it->second, to) - std::max(it->first, from);
        start = std::min(start, it->first);
        end = std::max(end, it->second);
        it = receivedRanges.erase(it);
    }
    receivedRanges[start] = end;
    const uint32_t added = (to - from) - covered;
    receivedOfFile += added;
    return added;
}

ChunkScheduler::Taken ChunkScheduler::accept(FileChunk& chunk, const FileEntry& entry) {
    const bool fits = uint64_t(chunk.offset) + chunk.data.size() <= entry.size;
    if (chunk.name == entry.name && chunk.fileSize == entry.size && fits) {
        const uint32_t end = chunk.offset + static_cast<uint32_t>(chunk.data.size());
        lastNewBytes = markReceived(chunk.offset, end);
        // Every byte of it came already: the range it answered was answered then.
        if (lastNewBytes == 0 && !chunk.data.empty()) return Taken::Ignored;
        auto mine = [&](const Range& r) { return r.position == position; };
        auto answeredRange = std::find_if(asked.begin(), asked.end(),
                                          [&](const Range& r) { return mine(r) && r.offset == chunk.offset; });
        if (answeredRange == asked.end()) answeredRange = std::find_if(asked.begin(), asked.end(), mine);
        if (answeredRange != asked.end()) answered(answeredRange);
        return Taken::Current;
    }
    // A range asked ahead of its file's turn: the chunk must be exactly its answer.
    auto ahead = std::find_if(asked.begin(), asked.end(), [&](const Range& r) {
        if (r.position <= position || r.offset != chunk.offset || r.length != chunk.data.size()) return false;
        const FileEntry& e = (*entries)[files[r.position]];
        return e.name == chunk.name && e.size == chunk.fileSize;
    });
    if (ahead == asked.end()) return Taken::Ignored;
    const size_t at = ahead->position;
    answered(ahead);
    FileChunk kept;
    kept.name = chunk.name;
    kept.fileSize = chunk.fileSize;
    kept.offset = chunk.offset;
    kept.data = std::move(chunk.data);
    chunk.data.clear();
    early[at].push_back(std::move(kept));
    return Taken::Early;
}

bool ChunkScheduler::takeEarly(FileChunk& chunk) {
    for (;;) {
        auto found = early.find(position);
        if (found == early.end()) return false;
        chunk = std::move(found->second.front());
        found->second.pop_front();
        if (found->second.empty()) early.erase(found);
        lastNewBytes = markReceived(chunk.offset, chunk.offset + static_cast<uint32_t>(chunk.data.size()));
        if (lastNewBytes > 0 || chunk.data.empty()) return true;
    }
}

void ChunkScheduler::takeBack() {
    for (const Range& r : asked)
        if (r.position == position) takenBack.push_back(r.offset);
    asked.clear();
    askedBytes = 0;
    early.erase(early.upper_bound(position), early.end());
    aheadPosition = position;
    aheadOffset = 0;
}
