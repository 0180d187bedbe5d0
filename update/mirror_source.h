// The game server's source with HTTP(S) mirrors beside it: once the verified signed text has
// named mirrors, file pieces and chunk objects are fetched from them (several at once, spread
// over the mirrors), and the list and its signature from the game server.
//
// A file's pieces come from ranges of the file as the release folder holds it (BASE/files/NAME),
// from one mirror per file: ranges of up to rangeBytes from where the file is wanted on, several
// of them on their way at once, their bytes used as they come, begun when the file is first asked
// for (or before, willFetch); several files' at once; a file resumed from a part file is fetched
// from where that ends. A range that lags behind the others is split, its second half asked for
// on another connection, each byte still handed out once and in order. Those bytes are checked with the whole file against the signed list: when
// it fails, the fetcher says so (fileFailedChecks), the mirrors that sent bytes of it are dropped
// and the file is fetched again from elsewhere. An object reaches the fetcher only once its bytes
// match its digest, and unpacked, in one piece.
//
// A mirror that fails (an HTTP error, no connection, a stall, a range other than asked, bytes
// that do not match) is dropped for the run and named in the log; its ranges and objects go to
// the next mirror, and with no mirror left to the game server (objects, when that serves none,
// are reported missing, so the files are fetched whole from it).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/http_transfers.h"
#include "update/update_source.h"

class MirrorSource final : public UpdateSource {
public:
    // A range runs from where it begins to the end of the file (or of the run of chunks the
    // fetcher wants), but for rangeBytes at most, streamed; the next ranges of the file are asked
    // for beside it, up to RangesAtOnce of the file on their way, while the bytes on their way or
    // held and not yet handed out stay below AheadBytes. So a big file comes over several
    // connections at once: where one connection's rate is luck (a path that loses packets), the
    // file's is the sum of several, their slow starts run side by side, and a connection that
    // falls behind holds up at most one range; a range is long enough that each connection waits
    // a round trip between its ranges only seldom. Each connection is held to its window on a
    // far path, and the ranges ahead wait once they hold their share, so more of them than four
    // keep the path full: with four, 0.92 to 0.96 of one curl download at 20 ms; with six
    // (five on their way for ranges of 4 MiB, AheadBytes bounding them), 0.99 to 1.01.
    static constexpr size_t RangesAtOnce = 6;
    static constexpr uint64_t AheadBytes = 16u << 20;
    // A range that lags has the second half of what it still lacks asked for beside it, on another
    // connection (see splitLagging for when), when it lacks at least splitBytes and at its rate so
    // far those take longer than SplitAfterFirstBytes times what ranges take to their first byte
    // (what the new one would take to begin). Whichever connection gets to where that half
    // begins first brings it, and the rest of the half with it when at its rate of late it will
    // be at the end first: the lagging one, reaching it before the new one's first byte (or
    // faster by then), takes the new one's place (which is given up), else the lagging one is cut
    // there. A range split so that lags again is split again, and so on.
    static constexpr double SplitAfterFirstBytes = 4;
    // ... and longer than this: what is left of a range split sooner would be here before a new
    // connection is up to speed (on a near path, where ranges are the reader's pace, not the path's).
    static constexpr double SplitAfterSeconds = 0.1;
    static constexpr double LagShare = 2;  // A first range at under 1 / LagShare of the others' rate lags

    explicit MirrorSource(std::unique_ptr<UpdateSource> server);

    uint32_t rangeBytes = 4u << 20;    // A range's length at most (tests set less)
    uint32_t splitBytes = 512u << 10;  // The least a range must lack to be split (tests set less)

    std::function<void(const std::string&)> log;  // One line per dropped mirror; standard error by default
    HttpTransfers http;                           // Its caFile and time limits may be set before the mirrors

    void useMirrors(const std::vector<std::string>& baseUrls) override;
    void askForList() override { server->askForList(); }
    void askForChunk(const std::string& name, uint32_t offset) override;
    void askForObject(const ChunkDigest& digest, uint32_t offset) override;
    void willFetch(const std::string& name) override;
    void chunksAt(const std::string& name, const std::vector<ChunkEntry>& chunks) override;
    bool fileFailedChecks(const std::string& name) override;
    bool servesObjects() const override;
    uint64_t bytesTaken() const override { return server->bytesTaken() + http.bytesReceived(); }
    void flush() override { server->flush(); }
    bool poll(SourceEvent& event, uint32_t waitMilliseconds) override;

    size_t mirrorsLeft() const;
    uint64_t rangesSplit() const { return splits; }  // Ranges split as they lagged, in this run
    // Bytes that came twice: a lagging range's that came past where it was cut, as another range
    // had brought them first (counted in bytesTaken, never handed out twice).
    uint64_t bytesTwice() const { return twice; }

private:
    struct Mirror {
        std::string baseUrl;
        bool dropped = false;
    };
    // A range of a file, on its way from a mirror (transfer) or come; its bytes are used as they
    // come, and those handed out are let go of now and then.
    struct Range {
        std::string name;
        uint32_t offset = 0;
        uint32_t length = 0;
        size_t mirror = 0;
        uint64_t transfer = 0;       // 0 once all its bytes came
        std::vector<uint8_t> bytes;  // Those that came, from offset + start on
        uint32_t start = 0;
        uint32_t usedTo = 0;  // The end (in the file) of what was handed out of it
        uint32_t keptFrom() const { return offset + start; }
        uint32_t cameTo() const { return keptFrom() + static_cast<uint32_t>(bytes.size()); }
        uint32_t end() const { return offset + length; }
        uint32_t handedOut = 0;  // Bytes of it handed to the fetcher (or not wanted); forgotten once all were
        bool guessed = false;    // Begun on willFetch, before the file's chunks were known
        uint32_t askedTo = 0;    // The end of what its transfer asks for: past end() once it was split
        double begunAt = 0;      // When its transfer began
        double firstByteAt = 0;  // When its first byte came (0: none yet)
        double lastByteAt = 0;   // ... and its last so far
        // Its rate is that of the bytes from rateFrom on since rateSince, while it takes them as
        // they come (0: held, its rate when it was last taking them in `rate`).
        double rateSince = 0;
        uint32_t rateFrom = 0;
        double rate = 0;
        double lastSplitAt = 0;  // When it was split last
        double windowAt = 0;     // Its rate of late: of the bytes from windowFrom on since windowAt
        uint32_t windowFrom = 0;
        double recentRate = 0;
    };
    // A transfer in flight: an object, or the range of that id.
    struct Fetching {
        ChunkDigest digest{};
        size_t mirror = 0;
        uint64_t range = 0;  // 0: an object
    };
    // A piece asked of the mirrors: a file piece, or a chunk (object) cut from the file's bytes.
    struct Piece {
        std::string name;
        uint32_t offset = 0;
        uint32_t length = 0;
        bool chunk = false;
        ChunkDigest digest{};  // The chunk's
    };
    struct ChunkPlace {
        std::string name;
        uint32_t offset = 0;
        uint32_t size = 0;
    };

    size_t pickMirror();
    size_t mirrorFor(const std::string& name);
    std::string fileUrl(size_t mirror, const std::string& name) const;
    void fetchFromMirror(const ChunkDigest& digest);
    void fetchRange(uint64_t id);
    void askOfMirrors(Piece piece);
    void cover(const std::string& name, uint32_t from, uint32_t to);
    uint32_t rangeEnd(const std::string& name, uint32_t at) const;
    uint32_t coveredTo(const std::string& name, uint32_t at) const;  // The end of the ranges that cover at on
    void fetchAhead();
    void handOutPieces();
    void drop(size_t mirror, const std::string& why);
    void takeResult(HttpResult& result);
    void bytesCame(uint64_t id, double now);
    void splitLagging(double now);
    void splitAt(uint64_t id, uint32_t at);
    uint32_t wantedEnd(const std::string& name) const;
    bool heldBack(const Range& r) const;
    static double rateOf(const Range& r, double at);
    double takingRate(const Range& r) const;

    std::unique_ptr<UpdateSource> server;
    std::vector<Mirror> mirrors;
    size_t nextMirror = 0;                  // Transfers are spread over the mirrors left
    std::map<uint64_t, Fetching> fetching;  // By transfer
    std::map<std::string, uint32_t> sizes;  // The list's files, as it came from the game server

    // File pieces.
    std::map<uint64_t, Range> ranges;  // By id, in the order they were begun
    uint64_t nextRange = 1;
    std::deque<Piece> asked;                           // Asked of the mirrors and not yet handed out, in order
    std::string aheadName;                             // The file fetched ahead of what was asked ...
    uint32_t aheadOffset = 0;                          // ... from here
    std::map<std::string, size_t> fileMirror;          // The mirror each file's ranges go to
    std::map<std::string, std::set<size_t>> servedBy;  // The mirrors that sent bytes of each file
    std::deque<FileChunk> readyPieces;                 // Pieces to report, in order
    // Chunks fetched as ranges of their files: where each lies, and per file the runs of chunks
    // the run wants (start to end); ranges keep within those runs.
    std::map<ChunkDigest, ChunkPlace> chunkPlaces;
    std::map<std::string, std::map<uint32_t, uint32_t>> wantedRuns;
    std::set<std::string> guessing;     // Files begun on willFetch whose chunks are not known yet
    std::deque<double> firstByteTimes;  // How long the last ranges took to their first byte, in seconds
    std::deque<double> rangeRates;      // The last ranges' bytes a second, as they last took what came
    double lastLagCheck = 0;            // When splitLagging last looked
    static constexpr double LagCheckSeconds = 0.005;
    uint64_t splits = 0;
    uint64_t twice = 0;

    std::deque<ObjectData> ready;     // Objects to report (whole and unpacked, or reported missing)
    std::deque<bool> readyUnpacked;   // ... whether each is whole and unpacked
    std::vector<HttpResult> results;  // Reused from poll to poll
};

// The game server at host:port as a run's source, its mirrors beside it; nullptr when the
// connection cannot begin.
std::unique_ptr<UpdateSource> openMirroredServerSource(const std::string& host, uint16_t port);
