// The fetcher: a run's source and its download. It takes the source's events, reports what the
// state machine must decide (connected, lost, the list, the signature) and handles the chunks
// itself: the scheduler's requests, the part store's writes and hashes, the verification of each
// finished file and its commit to the staging folder. It reports a failure or the end as well.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "update/chunk_scheduler.h"
#include "update/part_file.h"
#include "update/update_failure.h"
#include "update/update_plan.h"
#include "update/update_source.h"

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

    // Fetches plan.downloadQueue of release into folder's staging folder; staged files join
    // plan.installQueue. Both must stay in place until close.
    void beginDownload(const std::string& folder, SignedRelease& release, UpdatePlan& plan);
    bool downloading() const { return active; }

    // Takes every event the source has now, without waiting. Stops at a failure or the end.
    void service();
    // Works until deadline (MonotonicSeconds): waits on the source for chunks, answers them with
    // the next requests and hashes the received bytes in small slices. Returns earlier, with
    // true, when a report is waiting.
    bool pump(double deadline);
    // Bytes an earlier run left are being hashed: nothing is asked for until they are.
    bool hashingHeldBytes() const { return hashingHeld; }
    // Hashes them until deadline, then goes on with the file.
    void hashHeld(double deadline);
    // The pump left a complete file to be hashed to its end; finishes it now.
    void finishAwaited();

    // The next report, in order; false when none is waiting.
    bool takeReport(FetchReport& report);
    // A sign of life (an accepted chunk, hashed held bytes) came since the last call.
    bool takeActivity();

    uint64_t bytesReceived = 0;  // Chunk bytes accepted in this run
    uint64_t downloadTotal = 0;  // Bytes to fetch; 0 until the download begins
    ChunkScheduler scheduler;    // The cursor over the files to fetch

private:
    const FileEntry& currentEntry() const;
    bool openCurrentFile();
    void continueCurrentFile();
    void take(const FileChunk& chunk);
    void finishFile();
    void fail(UpdateFailure reason, std::string subject);
    void finishAll();          // Every file is staged
    void handleEvent();        // The event just polled
    bool stopsTaking() const;  // The last report ends what the run takes from the source

    std::unique_ptr<UpdateSource> source;
    std::string folder;
    SignedRelease* release = nullptr;
    UpdatePlan* plan = nullptr;
    PartFile partFile;         // The file being fetched, streamed to a temporary file
    bool active = false;       // Downloading: beginDownload came and no failure or end since
    bool pumping = false;      // Inside pump
    uint64_t heldOfFile = 0;   // Bytes an earlier run left of the current file, taken over at its start
    bool hashingHeld = false;  // Those bytes are being hashed; nothing is asked for yet
    // The pump leaves a file whose last chunk came in with much still to hash for its next turns
    // (or the next step) to finish, so no single call runs long.
    bool fileAwaitingHash = false;
    bool activity = false;
    std::deque<FetchReport> reports;
    SourceEvent event;  // Reused from call to call
};
