// The fetcher: a run's source and its download. It takes the source's events, reports what the
// state machine must decide (connected, lost, the list, the signature) and handles the chunks
// itself: the scheduler's requests, the part store's writes, the verifier's verdict on each
// finished file and its commit to the staging folder. It reports a failure or the end as well.
// A small file's verdict is awaited while the next files come (the verifier hashes it
// meanwhile); verdicts are taken, and files staged, in the download's order.
// A file whose signed entry names a chunk list, from a source that serves objects, is put
// together from its chunks instead: those the launcher holds (in the old files of the download,
// in the files staged before it) are copied, only the others are fetched, and the file is then
// verified whole as any other.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "update/chunk_scheduler.h"
#include "update/local_chunks.h"
#include "update/object_fetch.h"
#include "update/part_file.h"
#include "update/update_failure.h"
#include "update/update_plan.h"
#include "update/update_source.h"
#include "update/verifier.h"

// What the fetcher tells the state machine, in the order it happened.
struct FetchReport {
    enum class Kind {
        Connected,  // The source is ready: the list may be asked for
        Lost,       // The source went away
        List,       // list came
        Signature,  // signature came (wellFormed false: it did not decode)
        Failed,     // The download failed: error says why; nothing more is fetched
        Finished,   // Every file of the download is verified and staged
    };
    Kind kind = Kind::Connected;
    SignedFileList list;
    ListSignature signature;
    bool wellFormed = true;
    UpdateError error;
};

class Fetcher {
public:
    ~Fetcher();
    // Takes over the run's source; anything of an earlier one is closed.
    void open(std::unique_ptr<UpdateSource> source);
    // Ends the run's side here: the source is closed (the server sees the disconnect), the file
    // being fetched is left in its part file for a later run, reports not yet taken are dropped.
    void close();
    bool isOpen() const { return source != nullptr; }
    UpdateSource* sourceInUse() { return source.get(); }
    // Hands the source over to be closed elsewhere (close must follow, for the rest of the run).
    std::unique_ptr<UpdateSource> takeSource() { return std::move(source); }

    // Fetches plan.downloadQueue of release into folder's staging folder; staged files join
    // plan.installQueue. Both must stay in place until close.
    void beginDownload(const std::string& folder, SignedRelease& release, UpdatePlan& plan);
    bool downloading() const { return active; }

    // The pump waits on the source only while this much of its time is left: an ENet wait may
    // end a millisecond late. A source on a thread of its own ends its waits on time (0).
    static constexpr double NetWaitMarginSeconds = 0.003;
    double waitMarginSeconds = NetWaitMarginSeconds;
    // The pump returns as soon as the source has nothing, instead of waiting on it: its caller
    // waits elsewhere (the updater's worker, for the transport thread's word).
    bool returnWhenIdle = false;
    // Takes every event the source has now, without waiting. Stops at a failure or the end.
    void service();
    // Works until deadline (MonotonicSeconds): waits on the source for chunks and answers them
    // with the next requests (the verifier hashes the received bytes on its own thread).
    // Returns earlier, with true, when a report is waiting.
    bool pump(double deadline);
    // Bytes an earlier run left are being hashed, or the old files cut for the chunks they
    // hold: nothing is asked for until they are.
    bool hashingHeldBytes() const { return hashingHeld || indexing(); }
    // Hands them to the verifier until deadline, then goes on with the file.
    void hashHeld(double deadline);
    // Called on the verifier's thread each time a verdict is in (see Verifier::onVerdict): a
    // caller that sleeps between pumps wakes for it, as finished files wait for their verdicts.
    // Set before the first download.
    void onVerdicts(std::function<void()> told) { verifier.onVerdict = std::move(told); }

    // The next report, in order; false when none is waiting.
    bool takeReport(FetchReport& report);
    // A sign of life (an accepted chunk, hashed held bytes) came since the last call.
    bool takeActivity();
    // Reports are waiting to be taken.
    bool hasReports() const { return !reports.empty(); }

    // Read by the shell's thread while a worker fetches, so each is read and written whole.
    std::atomic<uint64_t> bytesReceived{0};  // Bytes of the files to fetch that came in this run (fetched or held)
    std::atomic<uint64_t> downloadTotal{0};  // Bytes to fetch; 0 until the download begins
    ChunkScheduler scheduler;                // The cursor over the files to fetch

private:
    const FileEntry& currentEntry() const;
    bool openCurrentFile();
    void continueCurrentFile();
    void take(FileChunk& chunk);
    void store(const FileChunk& chunk);  // Writes a chunk of the current file
    void takeEarlyChunks();
    void finishFile();
    // A failure of the current file: the files before it whose verdicts are awaited are settled
    // first, so the run fails (or a file is fetched again) where it would have, had each file
    // waited for its verdict.
    void fail(UpdateFailure reason, std::string subject);
    void failRun(UpdateFailure reason, std::string subject);  // Reports the failure; the download ends
    void finishAll();                                         // Every file is staged
    void handleEvent();                                       // The event just polled
    bool stopsTaking() const;                                 // The last report ends what the run takes from the source

    // Files put together from chunks.
    bool indexing() const { return indexNext < indexQueue.size(); }
    void indexSlice(double deadline);  // Cuts old files for their chunks until deadline
    bool chunkedCandidate(const FileEntry& entry, ChunkDigest& list);
    void continueChunkedFile();
    void requestObjects();
    void takeObject(ObjectData& piece, bool unpacked);  // unpacked: a whole object the source checked
    bool takeChunkList(const std::vector<uint8_t>& raw);
    void writeChunksInTurn();
    void fetchWhole();     // The source lacks an object: this file and the rest are fetched whole
    void prefetchAhead();  // Asks for the chunk lists of the next small files put together from chunks
    void keepPrefetched(const ChunkDigest& digest, std::vector<uint8_t>& raw);
    void clearPrefetch();

    std::unique_ptr<UpdateSource> source;
    std::string folder;
    SignedRelease* release = nullptr;
    UpdatePlan* plan = nullptr;
    Verifier verifier;            // Hashes the fetched files' bytes, on its own thread, and judges them
    PartFile partFile;            // The file being fetched, streamed to a temporary file and the verifier
    bool active = false;          // Downloading: beginDownload came and no failure or end since
    bool pumping = false;         // Inside pump
    uint64_t heldOfFile = 0;      // Bytes an earlier run left of the current file, taken over at its start
    uint64_t receivedAtOpen = 0;  // bytesReceived when the current file was opened
    bool hashingHeld = false;     // Those bytes are being hashed; nothing is asked for yet
    bool activity = false;
    std::deque<FetchReport> reports;
    SourceEvent event;         // Reused from call to call
    FileChunk earlyChunk;      // A chunk of a later file, on its way to be written
    bool takingEarly = false;  // Inside takeEarlyChunks

    // A file whose bytes all came and whose verdict is awaited while the files after it come.
    struct Awaited {
        uint64_t index = 0;           // In the list
        size_t position = 0;          // In the download's order
        PartFile part;                // Finished: closed and ended at the verifier
        bool fromChunks = false;      // Put together from chunks: its chunks are held in it
        uint64_t held = 0;            // Bytes an earlier run left of it
        uint64_t receivedBefore = 0;  // bytesReceived when it was opened
    };
    // Verdicts awaited at most; beyond, the oldest is waited for.
    static constexpr size_t MaxAwaitedFiles = 32;
    std::deque<Awaited> awaiting;  // Oldest first
    enum class Settled {
        Going,      // Every verdict taken was Whole: those files are staged
        Ended,      // A file failed: the run's failure is reported
        Restarted,  // A file is fetched again: the download went back to it
    };
    // Takes the verdicts that are in, in order, waiting for them while more than keepAtMost
    // files are awaited, and stages or fails each file as its verdict says.
    Settled settle(size_t keepAtMost);
    void takeVerdicts();  // settle, without waiting
    // Discards every file awaited (the run is over, or goes back to one of them).
    void dropAwaited();
    // The download goes back to the file at position, fetched again from its start, and the
    // files after it again in their turn.
    void restartFrom(size_t position, uint64_t receivedBefore, uint64_t held);

    LocalChunks heldChunks;                         // Where the launcher holds which chunk
    ObjectFetch objects;                            // Chunk lists and chunks in flight
    bool objectsRefused = false;                    // The source lacked an object: no more asked
    std::vector<std::filesystem::path> indexQueue;  // Old files to cut for their chunks
    size_t indexNext = 0;                           // ... the one being cut
    std::ifstream indexStream;
    ChunkCutter indexCutter;
    std::vector<uint8_t> indexBuffer;
    // The current file, when it is put together from chunks.
    // What is kept per chunk is its list entry alone: the chunks are wanted (asked for unless
    // held) a window ahead of the one written, and each written is held from then on in the part
    // file for its later places, so a file of a hundred thousand chunks costs no more in the
    // fetch's books than one of a hundred.
    struct ChunkedFile {
        bool on = false;
        bool listKnown = false;
        ChunkDigest listDigest{};
        ChunkList list;
        size_t next = 0;                                      // The next chunk to be written
        size_t wantNext = 0;                                  // The next chunk to be wanted
        std::map<ChunkDigest, std::vector<uint8_t>> arrived;  // Fetched chunks waiting for their turn
        std::set<ChunkDigest> wanted;                         // Chunks wanted and not yet written
    } chunked;
    void wantChunksAhead();  // Wants the current file's next chunks while the fetch's queue has room
    // Chunk lists and chunks of files after the current one, asked for ahead of their turn.
    static constexpr size_t PrefetchFiles = 48;               // Files looked at ahead of the current one
    static constexpr uint64_t PrefetchFileBytes = 256 << 10;  // Only files this small
    // ... and only while those ahead hold this much at most (48 files of 256 KiB could hold 12 MiB).
    static constexpr uint64_t PrefetchAheadBytes = 2 << 20;
    size_t prefetchNext = 0;                                 // Position in downloadQueue of the next file to look at
    std::map<ChunkDigest, uint64_t> prefetchLists;           // Lists asked for ahead, and their file's list index
    std::set<ChunkDigest> prefetchChunks;                    // Chunks asked for ahead
    std::map<ChunkDigest, std::vector<uint8_t>> prefetched;  // Those that came, until their file's turn
};
