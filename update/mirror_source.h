// The game server's source with HTTP(S) mirrors beside it: once the verified signed text has
// named mirrors, chunk objects are fetched from them (several at once, spread over the mirrors)
// and everything else (the list, its signature, file pieces) from the game server. An object
// reaches the fetcher only once its bytes match its digest. A mirror that fails (an HTTP error,
// no connection, a stall, bytes that do not match) is dropped for the run and named in the log;
// its objects go to the next mirror, and with no mirror left to the game server (or, when that
// serves no objects, are reported missing, so the files are fetched whole from it).
// Linux only for now: the Windows build has no HTTP client yet.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/http_transfers.h"
#include "update/update_source.h"

class MirrorSource final : public UpdateSource {
public:
    explicit MirrorSource(std::unique_ptr<UpdateSource> server);

    std::function<void(const std::string&)> log;  // One line per dropped mirror; standard error by default
    HttpTransfers http;                           // Its caFile and time limits may be set before the mirrors

    void useMirrors(const std::vector<std::string>& baseUrls) override;
    void askForList() override { server->askForList(); }
    void askForChunk(const std::string& name, uint32_t offset) override { server->askForChunk(name, offset); }
    void askForObject(const ChunkDigest& digest, uint32_t offset) override;
    bool servesObjects() const override;
    uint64_t bytesTaken() const override { return server->bytesTaken() + http.bytesReceived(); }
    void flush() override { server->flush(); }
    bool poll(SourceEvent& event, uint32_t waitMilliseconds) override;

    size_t mirrorsLeft() const;

private:
    struct Mirror {
        std::string baseUrl;
        bool dropped = false;
    };
    struct Fetching {
        ChunkDigest digest{};
        size_t mirror = 0;
    };
    void fetchFromMirror(const ChunkDigest& digest);
    void drop(size_t mirror, const std::string& why);
    void takeResult(HttpResult& result);
    void servePiece(const ChunkDigest& digest, uint32_t offset);

    std::unique_ptr<UpdateSource> server;
    std::vector<Mirror> mirrors;
    size_t nextMirror = 0;                                // Objects are spread over the mirrors left
    std::map<uint64_t, Fetching> fetching;                // By transfer
    std::map<ChunkDigest, std::vector<uint8_t>> fetched;  // Verified objects, handed out a piece at a time
    std::deque<ObjectData> ready;                         // Pieces to report, in order
    std::vector<HttpResult> results;                      // Reused from poll to poll
};

// The game server at host:port as a run's source, its mirrors beside it; nullptr when the
// connection cannot begin.
std::unique_ptr<UpdateSource> openMirroredServerSource(const std::string& host, uint16_t port);
