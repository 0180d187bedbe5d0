// GameUpdater: the one state machine of a run that brings a folder in line with the newest
// signed list. It orchestrates the units: the fetcher (source, scheduler, part store), the local
// check (FolderCheck, whose result is the plan) and the installer; it says why a run failed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "update/fetcher.h"
#include "update/file_check.h"
#include "update/installer.h"
#include "update/signed_list.h"
#include "update/transfer_rate.h"
#include "update/update_failure.h"
#include "update/update_plan.h"
#include "update/update_source.h"
#include "update/wake_signal.h"

// Where a run stands. The main loop installs in 4, is done in 5, shows the failure in 6.
enum class UpdateState : int32_t {
    Idle = 0,            // Never started
    Connecting = 1,      // The source is connecting
    Checking = 2,        // Waiting for the list, then the signature, then the entries' check
    Downloading = 3,     // Fetching the files of the plan's downloadQueue
    ReadyToInstall = 4,  // Every needed file is verified in the staging folder; the source is closed
    UpToDate = 5,        // Nothing (more) to do
    Failed = 6,          // failure() says why; the source is closed
};

inline constexpr double ConnectTimeoutSeconds = 8.0;     // Longest stay in Connecting
inline constexpr double SilenceTimeoutSeconds = 20.0;    // Longest silence before the list and while downloading
inline constexpr double SignatureTimeoutSeconds = 10.0;  // Longest wait for the signature after the list

// Opens a run's source for host:port, or gives nullptr when it cannot even begin.
using SourceOpener = std::function<std::unique_ptr<UpdateSource>(const std::string& host, uint16_t port)>;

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
    // One non-blocking advance in states 1 to 3: takes the source's events, applies the
    // time-outs and checks at most one list entry. Does nothing in the other states.
    void step();
    // Uses the time until deadline (MonotonicSeconds) for the run: waits on the source for
    // chunks and answers them with the next requests (the verifier hashes the downloaded bytes
    // on a thread of its own), or checks as many list entries as fit (a big file in slices). Never ends the check
    // nor times out a run: that stays with step. Returns at once outside states 1 to 3, and a
    // little before the deadline. Meant for the frame's idle time, after step (step still runs
    // once every frame and checks at least one entry). While the worker fetches, it sleeps until
    // the deadline and takes the worker's reports as they come.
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
    // Why the run failed (NoNewerGame with state 5); None otherwise.
    UpdateFailure failure() const { return error.reason; }
    // The sentence for failure(); empty when there is none.
    const std::string& errorText() const { return errorSentence; }
    // The kept list; its version is empty until the list came.
    const SignedFileList& list() const { return release.list; }
    bool signatureChecked() const { return release.verified; }        // A ListSignature was verified
    uint64_t bytesReceived() const { return fetcher.bytesReceived; }  // Chunk bytes accepted in this run
    uint64_t downloadTotal() const { return fetcher.downloadTotal; }  // 0 until the download begins
    // The local check's progress: entries checked / number of entries, or 0 for an empty list.
    float checkProgress() const { return check.progress(release.list.entries.size()); }
    uint64_t entriesChecked() const { return check.checked(); }  // List entries the local check decided
    // The download's progress: bytesReceived / downloadTotal, or 0 while the total is 0.
    float downloadProgress() const;
    // The download's speed in bytes per second, smoothed over a few seconds on the clock, and
    // the seconds left at that speed; nothing in its first second or while nothing comes.
    std::optional<double> downloadSpeed() const { return rate.bytesPerSecond(); }
    std::optional<double> downloadSecondsLeft() const;
    // The check's result; the download adds the files it staged to installQueue.
    UpdatePlan plan() const;
    // The run's folder and list filter, as start took them.
    const std::string& folder() const { return run.folder; }
    const std::vector<std::string>& onlyNames() const { return run.onlyNames; }
    const std::vector<std::string>& leaveOutNames() const { return run.leaveOutNames; }

    // Settings of the object (kept across runs).
    std::string signingKey;           // Public key the lists must be signed with (hex); the build's by default
    double hashSliceSeconds = 0.004;  // Hashing allowed in one step while checking a big file
    std::function<void(int)> sleepMilliseconds;  // The installation's pause; tests may advance a manual clock
    SourceOpener openSource;                     // The game server over ENet by default; tests script one
    // The source and the writing of the download run on a worker thread of the updater's own,
    // beside the frame loop (the hashing on the verifier's thread beside that); step and
    // pumpUntil take its reports. Off, they run inside step and pumpUntil (the updater's tests
    // step a scripted source so).
    bool backgroundDownload = true;
    // With the worker, how long a step waits at most for the worker's slice to end; a step that
    // gets no turn does nothing, and the next takes what came (a worker the system put aside
    // holding the lock costs one frame's taking, not a long frame). Tests that step a manual
    // clock and look after each step make it long, so that every step counts.
    double stepTurnSeconds = 0.002;
    // Bytes free on the disk of a folder (nothing when unknown); the system's by default.
    std::function<std::optional<uint64_t>(const std::string& folder)> freeDiskBytes;

private:
    friend class GameUpdaterTestAccess;  // The shell's tests show a run in a given state

    // The calls whose acceptance depends on the state alone; see takes.
    enum class Call {
        Step,         // step and pumpUntil
        Connected,    // the source's Connected
        ListMessage,  // UpdateList and ListSignature
        CheckEntry,   // the local check
        Download,     // beginning the download and taking its reports
        Install,      // installStaged
    };

    // The run's own settings and clocks; start resets them.
    struct Run {
        std::string folder;                      // The folder brought up to date
        std::vector<std::string> onlyNames;      // List filter of the run
        std::vector<std::string> leaveOutNames;  // List filter of the run
        double lastActivity = 0;                 // Clock time of the last sign of life
        double startedAt = 0;                    // Clock time the run began
    };

    // The one place the state changes. Entering 4, 5 or 6 ends the run: the source closed, any
    // partial download left for a later run, the entry being checked dropped.
    void moveTo(UpdateState next);
    // Whether the current state takes call; the one table of wrong-state refusals.
    bool takes(Call call) const;
    bool inRun() const;  // State 1, 2 or 3

    // Ends the run: the error, state 6.
    void fail(UpdateFailure reason, std::string subject = {});
    void setError(UpdateError next);
    // Checks one entry (a big file until deadline, MonotonicSeconds, at most), or ends the check:
    // state 4 or 5, or state 3 with the download begun.
    void checkNextEntry(double deadline);
    // Takes the fetcher's reports in order; true when the run ended on one of them.
    bool takeReports();
    void handleReport(FetchReport& report);
    void acceptList(SignedFileList& received);
    void acceptSignature(const FetchReport& report);

    // The worker: it pumps the source while a run is in states 1 to 3 and nothing waits to be
    // taken, and otherwise sleeps until workerWake. Everything of the run is touched only with
    // runLock held.
    void workerLoop();
    bool workerPumps() const { return worker.joinable(); }
    void startWorker();
    // Waits until the worker says reports came (true) or until deadline (MonotonicSeconds).
    bool waitForReports(double deadline);
    // Ends the fetcher's side of the run. With the worker, the source itself is closed on the
    // worker's thread, without the run held: closing it waits for the transport's thread to end
    // (after its wait on the network, longer on a busy machine) and for the mirrors' connections
    // to close (WinHTTP reports each on a thread of its own), and no step waits for that.
    void closeSource();

    Clock* clock;
    // The shell's turn, taken within stepTurnSeconds, and with a deadline (MonotonicSeconds)
    // no later than that either.
    bool takeTurn(std::unique_lock<std::mutex>& hold, double deadline = std::numeric_limits<double>::infinity());
    mutable std::mutex runLock;
    // The worker's wake-up: given by the transport's thread when events come, by the verifier
    // when a verdict is in, and by the shell at the end of each of its turns (what the turn
    // changed may give the worker work).
    WakeSignal workerWake;
    void wakeWorker();
    // Gives the worker the word when the scope it is made in is left, after the lock it guards.
    struct WakeOnLeaving {
        GameUpdater& updater;
        ~WakeOnLeaving() { updater.wakeWorker(); }
    };
    std::atomic<bool> shellWaiting{false};  // The shell asks for its turn
    // The worker tells a shell spending idle time in pumpUntil that reports came, so they are
    // taken at once rather than at the next step.
    std::mutex reportsLock;
    std::condition_variable reportsCame;
    bool reportsWaiting = false;  // Under reportsLock
    std::thread worker;
    bool stopping = false;                               // The worker ends
    std::vector<std::unique_ptr<UpdateSource>> closing;  // Sources of ended runs, for the worker to close
    UpdateState current = UpdateState::Idle;
    Run run;
    UpdateError error;          // Why the run failed
    std::string errorSentence;  // Its text
    SignedRelease release;      // The list and what vouches for it
    FolderCheck check;          // The local check and its plan
    Fetcher fetcher;            // The source and the download
    FetchReport report;         // Reused from call to call
    TransferRate rate;          // The download's smoothed speed
};
