// File pieces from ranges of the mirrors' copies of the release files, objects from the mirrors,
// each object checked against its digest and unpacked before the fetcher sees it; the rest, and
// whatever no mirror could give, from the game server.
#include "update/mirror_source.h"

#include <algorithm>
#include <iostream>

#include "platform/clock.h"
#include "update/chunk_object.h"
#include "update/server_source.h"

namespace {

// No object of a release unpacks into more than this: a chunk list or a chunk.
constexpr size_t MaxObjectRawBytes = std::max(MaxChunkListBytes, MaxChunkBytes);
constexpr size_t NoMirror = SIZE_MAX;
constexpr uint32_t KeepBytes = 1u << 20;  // Bytes handed out of a range on its way are let go of in steps of this
constexpr uint32_t HeldBytes = 2u << 20;  // Bytes of a range held and not yet handed out, at most (about)

// A listed name as the path of a URL: every byte but the unreserved ones and "/" percent-encoded
// (a name may hold spaces, "%", "?", "#" or any UTF-8).
std::string UrlPath(const std::string& name) {
    static const char* hex = "0123456789ABCDEF";
    std::string path;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            path += static_cast<char>(c);
        } else {
            path += '%';
            path += hex[c >> 4];
            path += hex[c & 15];
        }
    }
    return path;
}

}  // namespace

MirrorSource::MirrorSource(std::unique_ptr<UpdateSource> inner)
    : log([](const std::string& line) { std::cerr << "vantor-launcher: " << line << "\n"; }), server(std::move(inner)) {
    // Each range's connection holds this much at most for the range, beside what the range holds:
    // with several ranges at once a megabyte each added up (a few milliseconds of any path's bytes
    // are enough, as the transfers are taken from at every poll).
    http.untakenBytes = 256u << 10;
}

void MirrorSource::useMirrors(const std::vector<std::string>& baseUrls) {
    mirrors.clear();
    for (const std::string& url : baseUrls) mirrors.push_back({url});
}

size_t MirrorSource::mirrorsLeft() const {
    return static_cast<size_t>(
        std::count_if(mirrors.begin(), mirrors.end(), [](const Mirror& m) { return !m.dropped; }));
}

bool MirrorSource::servesObjects() const { return server->servesObjects() || mirrorsLeft() > 0; }

size_t MirrorSource::pickMirror() {
    if (mirrorsLeft() == 0) return NoMirror;
    while (mirrors[nextMirror % mirrors.size()].dropped) ++nextMirror;
    return nextMirror++ % mirrors.size();
}

std::string MirrorSource::fileUrl(size_t m, const std::string& name) const {
    std::string url = mirrors[m].baseUrl;
    if (url.back() != '/') url += '/';
    return url + ReleaseFilesFolder + "/" + UrlPath(name);
}

// ---- File pieces ---------------------------------------------------------------------------

void MirrorSource::askForChunk(const std::string& name, uint32_t offset) {
    auto size = sizes.find(name);
    if (mirrorsLeft() == 0 || size == sizes.end() || offset >= size->second) {
        server->askForChunk(name, offset);
        return;
    }
    wantedRuns.erase(name);  // A file asked for in pieces is fetched whole, not by its chunks
    askOfMirrors({name, offset, std::min<uint32_t>(size->second - offset, ChunkSize)});
}

void MirrorSource::askOfMirrors(Piece piece) {
    const std::string name = piece.name;
    const uint32_t end = piece.offset + piece.length;
    asked.push_back(std::move(piece));
    cover(name, asked.back().offset, end);
    if (mirrorsLeft() == 0) return;  // Every mirror failed as the ranges began: the game server has it
    if (name != aheadName || aheadOffset < end) {
        aheadName = name;
        aheadOffset = end;
    }
    handOutPieces();  // Its bytes may be here already
    fetchAhead();
}

void MirrorSource::willFetch(const std::string& name) {
    auto size = sizes.find(name);
    if (mirrorsLeft() == 0 || size == sizes.end() || size->second == 0 || guessing.count(name) ||
        wantedRuns.count(name))
        return;
    guessing.insert(name);
    aheadName = name;
    aheadOffset = 0;
    fetchAhead();
}

void MirrorSource::chunksAt(const std::string& name, const std::vector<ChunkEntry>& chunks) {
    // Without a mirror the places are of no use, and they would add up over the whole download.
    if (!sizes.count(name) || (mirrorsLeft() == 0 && !guessing.count(name))) return;
    std::map<uint32_t, uint32_t>& runs = wantedRuns[name];
    for (const ChunkEntry& c : chunks) {
        if (c.offset + c.size > sizes[name]) continue;
        const uint32_t from = static_cast<uint32_t>(c.offset), to = from + c.size;
        chunkPlaces.emplace(c.digest, ChunkPlace{name, from, c.size});
        // Chunks one after the other make one run.
        auto [run, added] = runs.emplace(from, to);
        if (!added) run->second = std::max(run->second, to);
        if (run != runs.begin() && std::prev(run)->second >= run->first) {
            auto before = std::prev(run);
            before->second = std::max(before->second, run->second);
            runs.erase(run);
            run = before;
        }
        for (auto after = std::next(run); after != runs.end() && after->first <= run->second; after = runs.erase(after))
            run->second = std::max(run->second, after->second);
    }
    if (!guessing.erase(name)) return;
    // What was begun on the guess and is not wanted is never handed out: it counts as if it were,
    // and a range with nothing wanted is given up.
    for (auto it = ranges.begin(); it != ranges.end();) {
        Range& r = it->second;
        if (r.name != name || !r.guessed) {
            ++it;
            continue;
        }
        r.guessed = false;
        auto wantedOf = [&] {
            uint32_t wanted = 0;
            for (const auto& [from, to] : runs) {
                uint32_t a = std::max(from, r.offset), b = std::min(to, r.offset + r.length);
                if (a < b) wanted += b - a;
            }
            return wanted;
        };
        // One that runs over chunks held already is cut where its bytes have come to, so that
        // no bytes it holds wait for pieces that will never be asked; the runs after are asked
        // for in ranges of their own.
        if (wantedOf() < r.length && r.transfer != 0) {
            http.cancel(r.transfer);
            fetching.erase(r.transfer);
            r.transfer = 0;
            r.length = r.askedTo = r.cameTo() - r.offset;
        }
        uint32_t wanted = wantedOf();
        r.handedOut += r.length - wanted;
        if (wanted > 0) {
            ++it;
            continue;
        }
        if (r.transfer != 0) {
            http.cancel(r.transfer);
            fetching.erase(r.transfer);
        }
        it = ranges.erase(it);
    }
}

// How far a range from at may reach: the end of the run of wanted chunks that holds at, or of
// the file, but rangeBytes at most.
uint32_t MirrorSource::rangeEnd(const std::string& name, uint32_t at) const {
    uint32_t end = sizes.at(name);
    auto runs = wantedRuns.find(name);
    if (runs != wantedRuns.end()) {
        auto run = runs->second.upper_bound(at);
        if (run != runs->second.begin() && at < std::prev(run)->second) end = std::prev(run)->second;
    }
    return end - at > rangeBytes ? at + std::max<uint32_t>(rangeBytes, 1) : end;
}

// Begins ranges where none is held or in flight for [from, to) of the file.
void MirrorSource::cover(const std::string& name, uint32_t from, uint32_t to) {
    uint32_t at = from;
    while (at < to && mirrorsLeft() > 0) {
        uint32_t end = std::max(rangeEnd(name, at), to);  // What was asked is asked whole
        bool covered = false;
        for (const auto& [id, r] : ranges) {
            if (r.name != name) continue;
            if (r.keptFrom() <= at && at < r.offset + r.length) {
                at = r.offset + r.length;
                covered = true;
                break;
            }
            if (r.keptFrom() > at) end = std::min(end, r.keptFrom());
        }
        if (covered) continue;
        uint64_t id = nextRange++;
        Range& r = ranges[id];
        r.name = name;
        r.offset = at;
        r.length = end - at;
        r.usedTo = at;
        r.guessed = guessing.count(name) > 0;
        at = end;
        fetchRange(id);
    }
}

uint32_t MirrorSource::coveredTo(const std::string& name, uint32_t at) const {
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto& [id, r] : ranges)
            if (r.name == name && r.keptFrom() <= at && at < r.offset + r.length) {
                at = r.offset + r.length;
                moved = true;
            }
    }
    return at;
}

// Every range of a file goes to one mirror while it lasts: a file that fails its checks names
// the mirror that sent it, not every mirror.
size_t MirrorSource::mirrorFor(const std::string& name) {
    auto chosen = fileMirror.find(name);
    if (chosen != fileMirror.end() && !mirrors[chosen->second].dropped) return chosen->second;
    size_t m = pickMirror();
    if (m != NoMirror) fileMirror[name] = m;
    return m;
}

void MirrorSource::fetchRange(uint64_t id) {
    Range& r = ranges.at(id);
    size_t m = mirrorFor(r.name);
    uint64_t transfer = m == NoMirror ? 0 : http.getRange(fileUrl(m, r.name), r.offset, r.length);
    if (transfer == 0) {
        ranges.erase(id);
        if (m != NoMirror) drop(m, "a download could not begin");
        return;
    }
    r.mirror = m;
    r.transfer = transfer;
    r.askedTo = r.end();
    r.begunAt = MonotonicSeconds();
    fetching[transfer] = {ChunkDigest{}, m, id};
}

bool MirrorSource::heldBack(const Range& r) const { return r.cameTo() - std::max(r.usedTo, r.keptFrom()) >= HeldBytes; }

double MirrorSource::rateOf(const Range& r, double at) {
    return r.rateSince > 0 && at > r.rateSince ? (r.cameTo() - r.rateFrom) / (at - r.rateSince) : 0;
}

// Its rate while it last took bytes as they came (enough of them to tell), or 0.
double MirrorSource::takingRate(const Range& r) const {
    if (r.rateSince == 0) return r.rate;
    return r.cameTo() - r.rateFrom >= splitBytes / 2 ? rateOf(r, r.lastByteAt) : 0;
}

// Bytes came for range id. A range split as it lagged that gets to the end of its part takes
// the place of the next part while that has not begun to come (the next part's transfer is given
// up), or else is cut there: its bytes past that end are not kept, as that part has them.
void MirrorSource::bytesCame(uint64_t id, double now) {
    Range& r = ranges.at(id);
    if (r.firstByteAt == 0 && r.cameTo() > r.offset) {
        r.firstByteAt = r.rateSince = now;
        r.rateFrom = r.offset;
        firstByteTimes.push_back(now - r.begunAt);
        if (firstByteTimes.size() > 8) firstByteTimes.pop_front();
    }
    r.lastByteAt = now;
    // Its rate over the last while: about what a first byte takes, a round trip or two.
    if (r.windowAt == 0 && r.firstByteAt > 0) {
        r.windowAt = r.firstByteAt;
        r.windowFrom = r.offset;
    } else if (r.windowAt > 0 && !firstByteTimes.empty() && now - r.windowAt >= firstByteTimes.back()) {
        r.recentRate = (r.cameTo() - r.windowFrom) / (now - r.windowAt);
        r.windowAt = now;
        r.windowFrom = r.cameTo();
    }
    while (r.cameTo() >= r.end() && r.askedTo > r.end()) {
        auto next = std::find_if(ranges.begin(), ranges.end(), [&](const auto& other) {
            return other.first != id && other.second.name == r.name && other.second.offset == r.end();
        });
        // The next part is brought by whichever connection will be at its end first: this one,
        // when that part has not begun to come, or when at this one's rate of late it gets there
        // before that part's at its own (those bytes of it that came are let go of).
        bool takeOver = false;
        if (next != ranges.end() && next->second.transfer != 0 && next->second.end() <= r.askedTo &&
            next->second.handedOut == 0 && next->second.keptFrom() == next->second.offset) {
            const Range& n = next->second;
            const double nextRate = n.rateSince > 0 ? rateOf(n, now) : n.rate;
            takeOver = n.cameTo() == n.offset || r.cameTo() >= n.end() ||
                       (r.transfer != 0 && r.recentRate > 0 &&
                        (nextRate <= 0 || (n.end() - r.cameTo()) / r.recentRate < (n.end() - n.cameTo()) / nextRate));
        }
        if (takeOver) {
            twice += next->second.cameTo() - next->second.offset;
            http.cancel(next->second.transfer);
            fetching.erase(next->second.transfer);
            r.length += next->second.length;
            ranges.erase(next);
            continue;
        }
        twice += r.cameTo() - r.end();
        r.bytes.resize(r.end() - r.keptFrom());
        if (r.transfer != 0) {
            http.cancel(r.transfer);
            fetching.erase(r.transfer);
            r.transfer = 0;
        }
        r.askedTo = r.end();
    }
}

// From `at` on (within what it lacks), range id's bytes become a range of their own, asked for at
// once; it keeps its transfer, which brings them too unless it is cut.
void MirrorSource::splitAt(uint64_t id, uint32_t at) {
    Range& r = ranges.at(id);
    uint64_t second = nextRange++;
    Range& s = ranges[second];
    s.name = r.name;
    s.offset = s.usedTo = at;
    s.length = r.end() - at;
    r.length = at - r.offset;
    r.lastSplitAt = MonotonicSeconds();
    ++splits;
    fetchRange(second);
}

// The end of what the run wants of a file: of its last wanted run of chunks, or the file's.
uint32_t MirrorSource::wantedEnd(const std::string& name) const {
    auto runs = wantedRuns.find(name);
    return runs != wantedRuns.end() && !runs->second.empty() ? runs->second.rbegin()->second : sizes.at(name);
}

// Ranges that lag are split, one a file at a time:
// - one whose first byte has not come in twice what the others' took, nor in SplitAfterSeconds
//   (its connection's first packets lost), is asked for again beside it, in two halves;
// - the first one still coming (that the fetcher waits on, and the others soon wait for), when
//   it comes at less than 1 / LagShare the others' rate (its connection lost packets; a path
//   that is slow for every connection splits nothing);
// - once the whole file is asked for, while fewer than RangesAtOnce of its ranges are coming, the
//   one that will take longest.
// In the last two, the second half of what it lacks is asked for, when that takes longer at its
// rate than SplitAfterFirstBytes times what ranges take to their first byte, and than
// SplitAfterSeconds (lagAfter), and
// its rate is judged only once it has come for that long, and split again no sooner.
void MirrorSource::splitLagging(double now) {
    // Lags are judged over a tenth of a second and more: a look every few milliseconds is enough.
    if (firstByteTimes.empty() || now - lastLagCheck < LagCheckSeconds) return;
    lastLagCheck = now;
    std::vector<double> times(firstByteTimes.begin(), firstByteTimes.end());
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    const double firstByteTime = times[times.size() / 2];
    const double lagAfter = std::max(SplitAfterFirstBytes * firstByteTime, SplitAfterSeconds);
    const double stuckAfter = std::max(2 * firstByteTime, SplitAfterSeconds);
    // Seconds its bytes left take at its rate so far; 0 while too early to tell.
    auto timeLeft = [&](const Range& r) {
        const double rate = r.rateSince > 0 && now - r.rateSince > firstByteTime ? rateOf(r, now) : 0;
        return rate > 0 ? (r.end() - r.cameTo()) / rate : 0.0;
    };
    // A range whose bytes another's transfer brings too (the first part of a split) is left to
    // the race between the two.
    auto splittable = [&](const Range& r) {
        if (r.guessed || r.end() - r.cameTo() < splitBytes || heldBack(r)) return false;
        for (const auto& [id, other] : ranges)
            if (&other != &r && other.name == r.name && other.transfer != 0 && other.offset <= r.offset &&
                other.askedTo >= r.end())
                return false;
        return true;
    };
    std::map<std::string, std::vector<uint64_t>> coming;  // By file, by offset
    for (const auto& [id, r] : ranges)
        if (r.transfer != 0 && r.cameTo() < r.end()) coming[r.name].push_back(id);
    for (auto& [name, ids] : coming) {
        std::sort(ids.begin(), ids.end(),
                  [&](uint64_t a, uint64_t b) { return ranges.at(a).offset < ranges.at(b).offset; });
        auto stuck = std::find_if(ids.begin(), ids.end(), [&](uint64_t id) {
            const Range& r = ranges.at(id);
            return r.firstByteAt == 0 && now - r.begunAt > stuckAfter && splittable(r);
        });
        if (stuck != ids.end()) {
            // In two halves, each on a connection of its own, when it is long enough.
            const Range& r = ranges.at(*stuck);
            if (r.length >= 2 * splitBytes) splitAt(*stuck, r.offset + r.length / 2);
            splitAt(*stuck, r.offset);
            continue;
        }
        size_t receiving = 0;
        for (uint64_t id : ids) receiving += !heldBack(ranges.at(id));
        const Range& front = ranges.at(ids.front());
        if (ids.size() > 1 && splittable(front) && front.rateSince > 0 && now - front.rateSince > lagAfter &&
            now - front.lastSplitAt > lagAfter && timeLeft(front) > lagAfter) {
            std::vector<double> others(rangeRates.begin(), rangeRates.end());
            for (size_t i = 1; i < ids.size(); ++i)
                if (double rate = takingRate(ranges.at(ids[i])); rate > 0) others.push_back(rate);
            std::nth_element(others.begin(), others.begin() + others.size() / 2, others.end());
            if (!others.empty() && rateOf(front, now) * LagShare < others[others.size() / 2]) {
                splitAt(ids.front(), front.cameTo() + (front.end() - front.cameTo()) / 2);
                continue;
            }
        }
        if (receiving >= RangesAtOnce || coveredTo(name, front.offset) < wantedEnd(name)) continue;
        uint64_t longest = 0;
        double longestLeft = lagAfter;
        for (uint64_t id : ids)
            if (splittable(ranges.at(id)) && now - ranges.at(id).lastSplitAt > lagAfter &&
                timeLeft(ranges.at(id)) > longestLeft) {
                longest = id;
                longestLeft = timeLeft(ranges.at(id));
            }
        if (longest != 0) {
            const Range& r = ranges.at(longest);
            splitAt(longest, r.cameTo() + (r.end() - r.cameTo()) / 2);
        }
    }
}

// The file asked for last is fetched on past what was asked of it: to its end, or run by run of
// the chunks the fetcher wants.
void MirrorSource::fetchAhead() {
    auto size = sizes.find(aheadName);
    while (mirrorsLeft() > 0 && size != sizes.end() && aheadOffset < size->second) {
        aheadOffset = coveredTo(aheadName, aheadOffset);
        // Of a file put together from chunks, only the chunks the run wants.
        auto runs = wantedRuns.find(aheadName);
        if (runs != wantedRuns.end()) {
            auto run = runs->second.upper_bound(aheadOffset);
            if (run != runs->second.begin() && std::prev(run)->second > aheadOffset) --run;
            if (run == runs->second.end()) return;
            aheadOffset = std::max(aheadOffset, run->first);
            if (coveredTo(aheadName, aheadOffset) != aheadOffset) continue;
        }
        if (aheadOffset >= size->second) return;
        uint64_t waiting = 0;
        size_t onTheirWay = 0;
        for (const auto& [id, r] : ranges) {
            waiting += r.length - r.handedOut;
            if (r.name == aheadName && r.transfer != 0) ++onTheirWay;
        }
        if (onTheirWay > 0 && (waiting >= AheadBytes || onTheirWay >= RangesAtOnce)) return;
        uint32_t to = rangeEnd(aheadName, aheadOffset);
        cover(aheadName, aheadOffset, to);
        aheadOffset = to;
    }
}

// Hands out the asked pieces whose bytes came, each file's in the order they were asked (the part
// file hashes pieces that come in order as they come); ranges handed out whole are forgotten.
void MirrorSource::handOutPieces() {
    std::set<std::string> waiting;  // Files with an earlier piece still on its way
    std::vector<std::pair<Piece, std::set<size_t>>> wrong;
    for (auto it = asked.begin(); it != asked.end();) {
        if (waiting.count(it->name)) {
            ++it;
            continue;
        }
        // The ranges whose bytes so far make up the piece, in order.
        std::vector<Range*> parts;
        uint32_t at = it->offset;
        const uint32_t end = it->offset + it->length;
        while (at < end) {
            Range* part = nullptr;
            for (auto& [id, r] : ranges)
                if (r.name == it->name && r.keptFrom() <= at && at < r.cameTo()) part = &r;
            if (!part) break;
            parts.push_back(part);
            at = part->cameTo();
        }
        if (at < end) {
            waiting.insert(it->name);
            ++it;
            continue;
        }
        std::vector<uint8_t> bytes;
        bytes.reserve(it->length);
        std::set<size_t> from;
        for (Range* part : parts) {
            uint32_t first = std::max(it->offset, part->keptFrom()), last = std::min(end, part->cameTo());
            auto kept = part->bytes.begin() + (first - part->keptFrom());
            bytes.insert(bytes.end(), kept, kept + (last - first));
            part->handedOut += last - first;
            part->usedTo = std::max(part->usedTo, last);
            from.insert(part->mirror);
        }
        if (!it->chunk) {
            servedBy[it->name].insert(from.begin(), from.end());
            readyPieces.push_back(FileChunk{it->name, it->offset, sizes[it->name], std::move(bytes)});
        } else if (digestOfBytes(bytes) == it->digest) {
            ready.push_back(ObjectData{it->digest, 0, it->length, std::move(bytes)});
            readyUnpacked.push_back(true);
        } else {
            wrong.push_back({*it, std::move(from)});
        }
        it = asked.erase(it);
    }
    for (auto it = ranges.begin(); it != ranges.end();) {
        Range& r = it->second;
        if (r.transfer == 0 && r.handedOut >= r.length) {
            it = ranges.erase(it);
            continue;
        }
        // What was handed out of a range on its way is let go of now and then.
        if (r.usedTo >= r.keptFrom() + KeepBytes) {
            r.bytes.erase(r.bytes.begin(), r.bytes.begin() + (r.usedTo - r.keptFrom()));
            r.start = r.usedTo - r.offset;
        }
        ++it;
    }
    // A chunk cut from a range that is not the chunk: the mirror that sent it is dropped, and the
    // chunk asked for again elsewhere.
    for (auto& [piece, culprits] : wrong) {
        for (size_t m : culprits)
            drop(m, std::string(ReleaseFilesFolder) + "/" + piece.name + " bytes " + std::to_string(piece.offset) +
                        "-" + std::to_string(uint64_t(piece.offset) + piece.length - 1) + " do not match chunk " +
                        chunkDigestHex(piece.digest));
        askForObject(piece.digest, 0);
    }
}

bool MirrorSource::fileFailedChecks(const std::string& name) {
    // Nothing held or asked of the file counts any more: it is fetched again from its start.
    for (auto it = ranges.begin(); it != ranges.end();) {
        if (it->second.name != name) {
            ++it;
            continue;
        }
        if (it->second.transfer != 0) {
            http.cancel(it->second.transfer);
            fetching.erase(it->second.transfer);
        }
        it = ranges.erase(it);
    }
    std::erase_if(asked, [&](const Piece& p) { return p.name == name; });
    std::erase_if(readyPieces, [&](const FileChunk& p) { return p.name == name; });
    if (aheadName == name) aheadName.clear();
    guessing.erase(name);
    auto sent = servedBy.find(name);
    if (sent == servedBy.end()) return false;
    std::set<size_t> culprits = std::move(sent->second);
    servedBy.erase(sent);
    for (size_t m : culprits) drop(m, name + " does not match the signed list");
    return true;
}

// ---- Objects -------------------------------------------------------------------------------

void MirrorSource::askForObject(const ChunkDigest& digest, uint32_t offset) {
    if (offset != 0) {
        server->askForObject(digest, offset);  // The rest of an object the game server is sending
        return;
    }
    // A chunk whose place in its file is known comes in a range of the file.
    auto place = chunkPlaces.find(digest);
    if (place != chunkPlaces.end() && mirrorsLeft() > 0 && sizes.count(place->second.name)) {
        askOfMirrors({place->second.name, place->second.offset, place->second.size, true, digest});
        return;
    }
    fetchFromMirror(digest);
}

void MirrorSource::fetchFromMirror(const ChunkDigest& digest) {
    while (mirrorsLeft() > 0) {
        size_t m = pickMirror();
        std::string url = mirrors[m].baseUrl;
        if (url.back() != '/') url += '/';
        url += chunkObjectName(digest);
        uint64_t id = http.get(url, ChunkObjectHeaderBytes + MaxObjectRawBytes);
        if (id != 0) {
            fetching[id] = {digest, m, 0};
            return;
        }
        drop(m, "a download could not begin");
    }
    if (server->servesObjects()) {
        server->askForObject(digest, 0);
        server->flush();
    } else {
        ready.push_back({digest, 0, 0, {}});  // Missing here: the fetcher takes the file whole instead
        readyUnpacked.push_back(false);
    }
}

// ---- Mirrors that fail ---------------------------------------------------------------------

void MirrorSource::drop(size_t m, const std::string& why) {
    if (mirrors[m].dropped) return;
    mirrors[m].dropped = true;
    log("mirror " + mirrors[m].baseUrl + " dropped for this run: " + why);
    std::vector<ChunkDigest> moved;
    for (auto it = fetching.begin(); it != fetching.end();) {
        if (it->second.mirror != m) {
            ++it;
            continue;
        }
        http.cancel(it->first);
        if (it->second.range == 0) moved.push_back(it->second.digest);
        it = fetching.erase(it);
    }
    // Nothing it sent is handed out any more.
    for (auto it = ranges.begin(); it != ranges.end();) it = it->second.mirror == m ? ranges.erase(it) : std::next(it);
    for (const ChunkDigest& digest : moved) fetchFromMirror(digest);
    // The pieces asked of it go to the mirrors left, or with none, to the game server (but for
    // those whose bytes came already).
    if (mirrorsLeft() > 0) {
        std::deque<Piece> pieces = asked;
        for (const Piece& p : pieces) cover(p.name, p.offset, p.offset + p.length);
        fetchAhead();
        return;
    }
    handOutPieces();
    for (auto it = ranges.begin(); it != ranges.end();)
        it = it->second.transfer != 0 ? ranges.erase(it) : std::next(it);
    std::deque<Piece> pieces = std::move(asked);
    asked.clear();
    for (const Piece& p : pieces)
        if (p.chunk)
            fetchFromMirror(p.digest);  // With no mirror left: the game server, or reported missing
        else
            server->askForChunk(p.name, p.offset);
    if (!pieces.empty()) server->flush();
}

void MirrorSource::takeResult(HttpResult& result) {
    auto it = fetching.find(result.id);
    if (it == fetching.end()) return;
    Fetching was = it->second;
    fetching.erase(it);
    if (was.range != 0) {
        auto range = ranges.find(was.range);
        if (range == ranges.end()) return;
        Range& r = range->second;
        if (!result.ok) {
            drop(was.mirror, std::string(ReleaseFilesFolder) + "/" + r.name + " bytes " + std::to_string(r.offset) +
                                 "-" + std::to_string(uint64_t(r.askedTo) - 1) + ": " + result.problem);
            return;
        }
        r.transfer = 0;
        r.bytes.insert(r.bytes.end(), result.body.begin(), result.body.end());
        const double now = MonotonicSeconds();
        bytesCame(was.range, now);
        if (double rate = takingRate(r); rate > 0) {
            rangeRates.push_back(rate);
            if (rangeRates.size() > 8) rangeRates.pop_front();
        }
        handOutPieces();
        fetchAhead();
        return;
    }
    std::string problem = result.ok ? "" : chunkObjectName(was.digest) + ": " + result.problem;
    ObjectData object{was.digest, 0, 0, {}};
    if (result.ok) {
        std::string wrong = decodeChunkObject(result.body, was.digest, MaxObjectRawBytes, object.data);
        if (!wrong.empty()) problem = chunkObjectName(was.digest) + " is " + wrong;
    }
    if (!problem.empty()) {
        drop(was.mirror, problem);
        fetchFromMirror(was.digest);
        return;
    }
    object.objectSize = static_cast<uint32_t>(object.data.size());
    ready.push_back(std::move(object));
    readyUnpacked.push_back(true);
}

// ---- Events --------------------------------------------------------------------------------

bool MirrorSource::poll(SourceEvent& event, uint32_t waitMilliseconds) {
    auto takeReady = [&] {
        if (!readyPieces.empty()) {
            event.kind = SourceEvent::Kind::Chunk;
            event.chunk = std::move(readyPieces.front());
            readyPieces.pop_front();
            return true;
        }
        if (ready.empty()) return false;
        event.kind = readyUnpacked.front() ? SourceEvent::Kind::Unpacked : SourceEvent::Kind::Object;
        event.object = std::move(ready.front());
        ready.pop_front();
        readyUnpacked.pop_front();
        return true;
    };
    // The list's sizes bound the ranges asked of the mirrors.
    auto fromServer = [&](uint32_t wait) {
        if (!server->poll(event, wait)) return false;
        if (event.kind == SourceEvent::Kind::List) {
            sizes.clear();
            for (const FileEntry& entry : event.list.entries) sizes[entry.name] = entry.size;
        }
        return true;
    };
    // The transfers are moved on at every call, even while pieces wait to be taken: a socket
    // left unread while the fetcher takes a burst of pieces would hold up its sender.
    auto moveTransfers = [&](uint32_t wait) {
        if (http.active() == 0) return;
        results.clear();
        if (http.poll(results, wait))
            for (HttpResult& result : results) takeResult(result);
        // The bytes of the ranges on their way are used as they come.
        // A range holding HeldBytes not yet handed out takes no more: its transfer waits, and
        // with it the mirror, until the fetcher catches up.
        const double now = MonotonicSeconds();
        // A range's rate is that of its connection only while it takes what comes: from when it
        // is held until it takes bytes again, it has none.
        std::vector<uint64_t> taking;
        for (auto& [id, r] : ranges) {
            if (r.transfer == 0) continue;
            if (heldBack(r)) {
                if (r.rateSince > 0) r.rate = takingRate(r);
                r.rateSince = 0;
                continue;
            }
            if (r.rateSince == 0 && r.firstByteAt > 0) {
                r.rateSince = now;
                r.rateFrom = r.cameTo();
            }
            taking.push_back(id);
        }
        bool came = false;
        for (uint64_t id : taking) {
            auto r = ranges.find(id);  // A range cut or taken over by one before it is gone
            if (r == ranges.end() || r->second.transfer == 0) continue;
            if (http.takeBodySoFar(r->second.transfer, r->second.bytes) == 0) continue;
            bytesCame(id, now);
            came = true;
        }
        if (came) {
            handOutPieces();
            fetchAhead();
        }
        splitLagging(now);
    };
    if (!readyPieces.empty() || !ready.empty()) {
        moveTransfers(0);
        return takeReady();
    }
    if (http.active() == 0) return fromServer(waitMilliseconds);
    if (fromServer(0)) return true;
    moveTransfers(waitMilliseconds);
    return takeReady() || fromServer(0);
}

std::unique_ptr<UpdateSource> openMirroredServerSource(const std::string& host, uint16_t port) {
    std::unique_ptr<UpdateSource> server = openServerSource(host, port);
    if (!server) return nullptr;
    return std::make_unique<MirrorSource>(std::move(server));
}
