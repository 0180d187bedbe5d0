// Objects from the mirrors, checked against their digests before the fetcher sees a byte of
// them; the rest, and whatever no mirror could give, from the game server.
#include "update/mirror_source.h"

#include <algorithm>
#include <iostream>

#include "update/chunk_object.h"
#include "update/server_source.h"

namespace {

// No object of a release unpacks into more than this: a chunk list or a chunk.
constexpr size_t MaxObjectRawBytes = std::max(MaxChunkListBytes, MaxChunkBytes);

}  // namespace

MirrorSource::MirrorSource(std::unique_ptr<UpdateSource> inner)
    : log([](const std::string& line) { std::cerr << "vantor-launcher: " << line << "\n"; }),
      server(std::move(inner)) {}

void MirrorSource::useMirrors(const std::vector<std::string>& baseUrls) {
    mirrors.clear();
    for (const std::string& url : baseUrls) mirrors.push_back({url});
}

size_t MirrorSource::mirrorsLeft() const {
    return static_cast<size_t>(
        std::count_if(mirrors.begin(), mirrors.end(), [](const Mirror& m) { return !m.dropped; }));
}

bool MirrorSource::servesObjects() const { return server->servesObjects() || mirrorsLeft() > 0; }

void MirrorSource::askForObject(const ChunkDigest& digest, uint32_t offset) {
    if (fetched.count(digest)) {
        servePiece(digest, offset);
    } else if (offset == 0) {
        fetchFromMirror(digest);
    } else {
        server->askForObject(digest, offset);  // The rest of an object the game server is sending
    }
}

void MirrorSource::fetchFromMirror(const ChunkDigest& digest) {
    while (mirrorsLeft() > 0) {
        while (mirrors[nextMirror % mirrors.size()].dropped) ++nextMirror;
        size_t m = nextMirror++ % mirrors.size();
        std::string url = mirrors[m].baseUrl;
        if (url.back() != '/') url += '/';
        url += chunkObjectName(digest);
        uint64_t id = http.get(url, ChunkObjectHeaderBytes + MaxObjectRawBytes);
        if (id != 0) {
            fetching[id] = {digest, m};
            return;
        }
        drop(m, "a download could not begin");
    }
    if (server->servesObjects()) {
        server->askForObject(digest, 0);
        server->flush();
    } else {
        ready.push_back({digest, 0, 0, {}});  // Missing here: the fetcher takes the file whole instead
    }
}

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
        moved.push_back(it->second.digest);
        it = fetching.erase(it);
    }
    for (const ChunkDigest& digest : moved) fetchFromMirror(digest);
}

void MirrorSource::takeResult(HttpResult& result) {
    auto it = fetching.find(result.id);
    if (it == fetching.end()) return;
    Fetching was = it->second;
    fetching.erase(it);
    std::string problem = result.ok ? "" : result.problem;
    if (result.ok) {
        std::vector<uint8_t> raw;
        std::string wrong = decodeChunkObject(result.body, was.digest, MaxObjectRawBytes, raw);
        if (!wrong.empty()) problem = chunkObjectName(was.digest) + " is " + wrong;
    } else {
        problem = chunkObjectName(was.digest) + ": " + problem;
    }
    if (!problem.empty()) {
        drop(was.mirror, problem);
        fetchFromMirror(was.digest);
        return;
    }
    fetched[was.digest] = std::move(result.body);
    servePiece(was.digest, 0);
}

void MirrorSource::servePiece(const ChunkDigest& digest, uint32_t offset) {
    auto it = fetched.find(digest);
    const std::vector<uint8_t>& bytes = it->second;
    if (offset >= bytes.size()) return;
    size_t n = std::min<size_t>(ChunkSize, bytes.size() - offset);
    ObjectData piece{digest, offset, static_cast<uint32_t>(bytes.size()), {}};
    piece.data.assign(bytes.begin() + offset, bytes.begin() + static_cast<std::ptrdiff_t>(offset + n));
    ready.push_back(std::move(piece));
    if (offset + n == bytes.size()) fetched.erase(it);
}

bool MirrorSource::poll(SourceEvent& event, uint32_t waitMilliseconds) {
    auto takeReady = [&] {
        if (ready.empty()) return false;
        event.kind = SourceEvent::Kind::Object;
        event.object = std::move(ready.front());
        ready.pop_front();
        return true;
    };
    if (takeReady()) return true;
    if (http.active() == 0) return server->poll(event, waitMilliseconds);
    if (server->poll(event, 0)) return true;
    results.clear();
    if (http.poll(results, waitMilliseconds))
        for (HttpResult& result : results) takeResult(result);
    return takeReady() || server->poll(event, 0);
}

std::unique_ptr<UpdateSource> openMirroredServerSource(const std::string& host, uint16_t port) {
    std::unique_ptr<UpdateSource> server = openServerSource(host, port);
    if (!server) return nullptr;
    return std::make_unique<MirrorSource>(std::move(server));
}
