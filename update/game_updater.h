// GameUpdater: one run at a time brings a folder in line with the server's newest signed list:
// list and signature, the local check, the download into the staging folder, the installation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/net_host.h"
#include "platform/clock.h"
#include "update/download.h"
#include "update/file_check.h"
#include "update/signed_list.h"
#include "update/update_messages.h"

// Where a run stands. The main loop installs in 4, is done in 5, shows the failure in 6.
enum class UpdateState : int32_t {
    Idle = 0,            // Never started
    Connecting = 1,      // net is connecting
    Checking = 2,        // Waiting for the list, then the signature, then the entries' check
    Downloading = 3,     // Fetching the files of downloadQueue
    ReadyToInstall = 4,  // Every needed file is verified in the staging folder; net is closed
    UpToDate = 5,        // Nothing (more) to do
    Failed = 6,          // errorText says why; net is closed
};

inline constexpr double ConnectTimeoutSeconds = 8.0;     // Longest stay in Connecting
inline constexpr double SilenceTimeoutSeconds = 20.0;    // Longest silence before the list and while downloading
inline constexpr double SignatureTimeoutSeconds = 10.0;  // Longest wait for the signature after the list
inline constexpr int InstallRetryMilliseconds = 200;     // Pause between attempts on a file that won't move

// The verification failures' code, always in brackets at the end of a "nothing was installed" text.
inline constexpr const char* VerificationErrorCode = "EC:D0001";

// The launcher's one updater. Not copyable. start begins a run, step advances it once per frame
// without blocking, pumpUntil may use the frame's idle time, installStaged finishes a run in 4.
// The state changes in one place (moveTo), and which calls a state takes is written in one place
// (takes): a call the state does not take changes nothing.
class GameUpdater {
public:
    // clock gives protocol time (time-outs, activity, the installation deadline); it must outlive
    // the updater. The default is the system's monotonic clock.
    GameUpdater();
    explicit GameUpdater(Clock& clock);
    ~GameUpdater();
    GameUpdater(const GameUpdater&) = delete;
    GameUpdater& operator=(const GameUpdater&) = delete;

    // Begins a new run against host:port for folder, abandoning (and disconnecting) any run in
    // progress; the file it was fetching is left for a later run to go on with. State 1, or 6
    // with "Can't reach the server" when the connection cannot begin.
    void start(const std::string& host, uint16_t port, const std::string& folder,
               const std::vector<std::string>& onlyNames, const std::vector<std::string>& leaveOutNames);
    // One non-blocking advance in states 1 to 3: drains net's events, applies the time-outs and
    // checks at most one list entry. Does nothing in the other states.
    void step();
    // Uses the time until deadline (MonotonicSeconds) for the run: waits on net for chunks,
    // answers them with the next requests and hashes the downloaded bytes in small slices, or
    // checks as many list entries as fit (a big file in slices). Never ends the check nor times
    // out a run: that stays with step. Returns at once outside states 1 to 3, and a little
    // before the deadline. Meant for the frame's idle time, after step (step still runs once
    // every frame and checks at least one entry).
    void pumpUntil(double deadline);
    // pumpUntil(MonotonicSeconds() + seconds).
    void pumpFor(double seconds);
    // Moves the staged files into the folder (valid in state 4), retrying a file that cannot be
    // replaced every 200 ms until `seconds` have passed. True with state 5; false with state 6
    // and "Couldn't replace <name>: close Vantor and try again". Blocks while it runs. In any
    // other state it changes nothing and returns false. With an empty folder nothing on disk is
    // touched: an empty install queue succeeds, any other fails.
    bool installStaged(double seconds);

    // What the shell reads of a run.
    UpdateState state() const { return current; }
    // Why the run failed ("The server has no newer game" with state 5); empty otherwise.
    const std::string& errorText() const { return run.errorText; }
    // The kept list; its version is empty until the list came.
    const SignedFileList& list() const { return run.list; }
    bool signatureChecked() const { return run.signatureChecked; }  // A ListSignature was verified
    uint64_t bytesReceived() const { return run.bytesReceived; }    // Chunk bytes accepted in this run
    uint64_t downloadTotal() const { return run.downloadTotal; }    // 0 until the download begins
    // The local check's progress: entries checked / number of entries, or 0 for an empty list.
    float checkProgress() const;
    // The download's progress: bytesReceived / downloadTotal, or 0 while the total is 0.
    float downloadProgress() const;
    // The run's folder and list filter, as start took them.
    const std::string& folder() const { return run.folder; }
    const std::vector<std::string>& onlyNames() const { return run.onlyNames; }
    const std::vector<std::string>& leaveOutNames() const { return run.leaveOutNames; }

    // Settings of the object (kept across runs).
    std::string signingKey;           // Public key the lists must be signed with (hex); the build's by default
    double hashSliceSeconds = 0.004;  // Hashing allowed in one step while checking a big file
    std::function<void(int)> sleepMilliseconds;  // The installation's pause; tests may advance a manual clock

private:
    friend class GameUpdaterTestAccess;  // Tests put a run in a later stage without a server

    // The calls whose acceptance depends on the state alone; see takes.
    enum class Call {
        Step,         // step and pumpUntil
        Connected,    // net's Connected event
        ListMessage,  // UpdateList and ListSignature
        CheckEntry,   // checkNextEntry
        Download,     // requests, chunks and finishing files
        Install,      // installStaged
    };
    enum class CheckPhase { None, Target, StagedStart, Staged };

    // The run, in this order; start resets all of it. The state is kept apart, in current.
    struct Run {
        std::string folder;                      // The folder brought up to date
        std::vector<std::string> onlyNames;      // List filter of the run
        std::vector<std::string> leaveOutNames;  // List filter of the run
        std::string errorText;                   // See errorText()
        SignedFileList list;                     // The kept list; list.version is empty until it came
        uint64_t nextCheck = 0;                  // Index of the next entry to check
        std::vector<uint64_t> downloadQueue;     // Entries to fetch, in list order
        std::vector<uint64_t> installQueue;      // Entries verified in the staging folder, in list order
        uint64_t currentDownload = 0;            // Position in downloadQueue of the file being fetched
        uint32_t nextRequestOffset = 0;          // Where the next ChunkRequest starts
        uint32_t receivedOfFile = 0;             // Bytes of the current file received (counts repeats)
        int32_t requestsInFlight = 0;            // ChunkRequests sent and not yet answered, 0..4
        uint64_t bytesReceived = 0;              // Chunk bytes accepted in this run
        uint64_t downloadTotal = 0;              // Sum of the sizes to download; 0 until the download begins
        double lastActivity = 0;                 // Clock time of the last sign of life
        double startedAt = 0;                    // Clock time the run began
        bool signatureChecked = false;           // A ListSignature was verified in this run
        std::vector<SignedEntry> signedEntries;  // The verified signed text's file lines
        SignedEntryIndex signedIndex;            // Finds signedEntries by name
        std::optional<uint64_t> signedSequence;  // The verified signed text's sequence
        uint64_t heldTotal = 0;                  // Bytes earlier runs left in part files of downloadQueue
        uint64_t heldOfFile = 0;                 // ... of the current file, taken over at its start
        bool hashingHeld = false;                // Those bytes are being hashed; nothing is asked for yet
        // The pump leaves a file whose last chunk came in with much still to hash for its next
        // turns (or the next step) to finish, so no single call runs long.
        bool fileAwaitingHash = false;  // Every byte of the current file is in; hashing goes on
        CheckPhase checkPhase = CheckPhase::None;
    };

    // The one place the state changes. Entering 4, 5 or 6 ends the run: net closed, any
    // partial download discarded, the entry being checked dropped.
    void moveTo(UpdateState next);
    // Whether the current state takes call; the one table of wrong-state refusals.
    bool takes(Call call) const;
    bool inRun() const;  // State 1, 2 or 3

    // Ends the run: errorText = text, state 6.
    void fail(const std::string& text);
    // Checks entry nextCheck (possibly over several steps for a big file), or ends the check:
    // state 4 or 5, or state 3 through beginDownload. At most one entry per call; a big file is
    // hashed until deadline (MonotonicSeconds) at most. Without a deadline, for hashSliceSeconds.
    void checkNextEntry();
    void checkNextEntry(double deadline);
    // The signed line of a listed name, or nullptr.
    const SignedEntry* signedEntryOf(const std::string& name);
    // The record that ties a part file to the signed entry of a list entry; "" when it is
    // unsigned or of one chunk or less (such a file is never taken over).
    std::string partRecordOf(const FileEntry& entry);
    // Enters state 3 for downloadQueue and starts on its first file.
    void beginDownload();
    // Sends ChunkRequests for the current file until 4 are outstanding or it is fully asked for,
    // then flushes.
    void requestChunks();
    // Takes a FileChunk in state 3: accepts it only when it is a piece of the current file.
    void receiveChunk(const FileChunk& chunk);
    // Verifies and stages the current file, then moves to the next one or to state 4.
    void finishFile();
    void finishAwaitedFile();  // Finishes it once the last byte is hashed (at once from step)
    bool openCurrentFile();    // Prepares the temporary file of the current entry
    // Asks for the current file once the bytes it took over are hashed, or finishes it when
    // they are the whole file.
    void continueCurrentFile();
    // Hashes taken-over bytes of the current file until deadline, then continues the file.
    void hashHeldBytes(double deadline);

    bool handleEvent(NetEvent& event);  // True when the step must end here
    void pumpLoop(double deadline);     // The body of pumpUntil
    void handleMessage(const std::vector<uint8_t>& message);

    Clock* clock;
    NetHost net;  // The run's own connection, never encrypted; open only in states 1 to 3
    UpdateState current = UpdateState::Idle;
    Run run;
    PartFile partFile;        // The file being fetched, streamed to a temporary file
    bool pumping = false;     // Inside pumpUntil
    NetEvent event;           // Reused from call to call
    FileChunk chunk;          // Reused from call to call
    ListSignature signature;  // Reused from call to call
    FileHashJob checkJob;     // The entry being checked
};
