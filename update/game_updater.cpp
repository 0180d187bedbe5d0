// The update run's state machine: its start, the per-frame step with its three time-outs, the
// idle-time pump, the list and its signature, the hand-overs to the check, the download and the
// installation, and the common failure path.
#include "update/game_updater.h"

#include <algorithm>

#include "platform/files.h"
#include "update/mirror_source.h"
#include "update/release_sequence.h"
#include "update/server_source.h"
#include "update/source_thread.h"

namespace {

SystemClock& systemClock() {
    static SystemClock clock;
    return clock;
}

constexpr double PumpCheckMarginSeconds = 0.001;  // Closer to the deadline than this, no more checking
// The worker's turn at the source between two looks from the shell.
constexpr double WorkerSliceSeconds = 0.001;

}  // namespace

GameUpdater::GameUpdater() : GameUpdater(systemClock()) {}

GameUpdater::GameUpdater(Clock& clock)
    : signingKey(UpdateSigningKey()),
      sleepMilliseconds(SleepMilliseconds),
      openSource(openMirroredServerSource),
      freeDiskBytes(FreeDiskBytes),
      clock(&clock) {
    // The waits for answers that size the request window are measured on the protocol's clock.
    fetcher.scheduler.clock = [this] { return this->clock->now(); };
    // A finished file's verdict gives the worker work (the file is staged), as events do.
    fetcher.onVerdicts([this] { wakeWorker(); });
}

GameUpdater::~GameUpdater() {
    {
        std::lock_guard<std::mutex> hold(runLock);
        stopping = true;
    }
    wakeWorker();
    if (worker.joinable()) worker.join();
    fetcher.close();
    closing.clear();
}

void GameUpdater::closeSource() {
    if (workerPumps() && fetcher.isOpen()) {
        closing.push_back(fetcher.takeSource());
        wakeWorker();
    }
    fetcher.close();
}

void GameUpdater::startWorker() {
    if (!backgroundDownload || worker.joinable()) return;
    worker = std::thread([this] { workerLoop(); });
}

bool GameUpdater::takeTurn(std::unique_lock<std::mutex>& hold, double deadline) {
    if (!workerPumps()) {
        hold.lock();
        return true;
    }
    // Tried until the worker lets go between two slices, for stepTurnSeconds at most (a loop
    // of try_lock, not a timed lock: the thread checker sees those).
    shellWaiting = true;
    const double giveUpAt = std::min(MonotonicSeconds() + stepTurnSeconds, deadline);
    bool taken = hold.try_lock();
    while (!taken && MonotonicSeconds() < giveUpAt) {
        std::this_thread::yield();
        taken = hold.try_lock();
    }
    shellWaiting = false;
    return taken;
}

void GameUpdater::workerLoop() {
    std::unique_lock<std::mutex> hold(runLock);
    while (!stopping) {
        // Whatever gives the worker something to do from now on gives the word: the transport's
        // thread when events come, the verifier when a verdict is in, the shell when its turn
        // ends. What was announced before now is seen by the slice that follows.
        workerWake.clear();
        if (!closing.empty()) {
            // The sources of ended runs are closed without the run held (see closeSource).
            std::vector<std::unique_ptr<UpdateSource>> ended = std::move(closing);
            closing.clear();
            hold.unlock();
            ended.clear();
            hold.lock();
            continue;
        }
        if (!inRun() || !fetcher.isOpen() || fetcher.hasReports()) {
            // Nothing to fetch, or the shell has yet to take what came: sleep until its turn.
            hold.unlock();
            workerWake.wait();
            hold.lock();
            continue;
        }
        const double sliceEnd = MonotonicSeconds() + WorkerSliceSeconds;
        if (fetcher.hashingHeldBytes()) {
            // What an earlier run left (or the old files' chunks) first; the source is still heard.
            fetcher.hashHeld(sliceEnd);
            fetcher.service();
        } else {
            fetcher.pump(sliceEnd);
        }
        if (fetcher.hasReports()) {
            {
                std::lock_guard<std::mutex> told(reportsLock);
                reportsWaiting = true;
            }
            reportsCame.notify_all();
        }
        // Work left that no word will announce: held bytes still to hash, events the slice had
        // no time for, or a source that must be polled (it waited on its own network itself).
        const bool moreNow = fetcher.hashingHeldBytes() || MonotonicSeconds() >= sliceEnd || !fetcher.sourceInUse() ||
                             !fetcher.sourceInUse()->announcesEvents();
        // The shell's step gets its turn between two slices, at once when it asks for it.
        hold.unlock();
        for (int spins = 0; shellWaiting.load() && spins < 1000; ++spins) std::this_thread::yield();
        // Otherwise the worker sleeps without holding the run until the next word, so a step
        // never waits for it, and the transport never waits for the worker.
        if (!moreNow) workerWake.wait();
        hold.lock();
    }
}

void GameUpdater::wakeWorker() { workerWake.notify(); }

bool GameUpdater::inRun() const {
    switch (current) {
    case UpdateState::Connecting:
    case UpdateState::Checking:
    case UpdateState::Downloading: return true;
    case UpdateState::Idle:
    case UpdateState::ReadyToInstall:
    case UpdateState::UpToDate:
    case UpdateState::Failed: return false;
    }
    return false;
}

bool GameUpdater::takes(Call call) const {
    switch (current) {
    case UpdateState::Idle: return false;
    case UpdateState::Connecting: return call == Call::Step || call == Call::Connected;
    case UpdateState::Checking: return call == Call::Step || call == Call::ListMessage || call == Call::CheckEntry;
    case UpdateState::Downloading: return call == Call::Step || call == Call::Download;
    case UpdateState::ReadyToInstall: return call == Call::Install;
    case UpdateState::UpToDate:
    case UpdateState::Failed: return false;
    }
    return false;
}

void GameUpdater::moveTo(UpdateState next) {
    current = next;
    switch (next) {
    case UpdateState::Idle:
    case UpdateState::Connecting:
    case UpdateState::Checking:
    case UpdateState::Downloading: return;
    case UpdateState::ReadyToInstall:
    case UpdateState::UpToDate:
    case UpdateState::Failed:
        // The run is over, however it ended: the server sees the disconnect, and nothing of an
        // unfinished check is left behind. The bytes of an unfinished file stay in its part file
        // for the next run.
        closeSource();
        check.abandonEntry();
        // A folder that matches a verified release, or took it in, holds that release now: no
        // later run may go below its sequence.
        if (next == UpdateState::UpToDate && release.verified && release.sequence)
            recordSequence(run.folder, *release.sequence);
        return;
    }
}

void GameUpdater::setError(UpdateError next) {
    error = std::move(next);
    errorSentence = failureText(error);
}

void GameUpdater::fail(UpdateFailure reason, std::string subject) {
    setError(UpdateError{reason, std::move(subject)});
    moveTo(UpdateState::Failed);
}

void GameUpdater::start(const std::string& host, uint16_t port, const std::string& folderToUpdate,
                        const std::vector<std::string>& only, const std::vector<std::string>& leaveOut) {
    WakeOnLeaving wake{*this};
    std::lock_guard<std::mutex> hold(runLock);
    startWorker();
    closeSource();
    fetcher.bytesReceived = fetcher.downloadTotal = 0;
    setError({});
    release = SignedRelease{};
    check.reset();
    run = Run{};
    run.folder = folderToUpdate;
    run.onlyNames = only;
    run.leaveOutNames = leaveOut;
    run.startedAt = run.lastActivity = clock->now();
    std::unique_ptr<UpdateSource> source = openSource(host, port);
    if (!source) {
        fail(UpdateFailure::CantReachServer);
        return;
    }
    // Beside the download's worker, the transport gets a thread of its own.
    if (backgroundDownload) source = std::make_unique<SourceThread>(std::move(source), [this] { wakeWorker(); });
    fetcher.waitMarginSeconds = backgroundDownload ? 0.0 : Fetcher::NetWaitMarginSeconds;
    // The worker sleeps until a source that announces its events has some; one that does not is
    // waited on inside the pump.
    fetcher.returnWhenIdle = backgroundDownload && source->announcesEvents();
    fetcher.open(std::move(source));
    moveTo(UpdateState::Connecting);
}

void GameUpdater::acceptList(SignedFileList& received) {
    release.list.listTag = received.listTag;
    release.list.version = std::move(received.version);
    release.list.entries.clear();
    for (FileEntry& entry : received.entries)
        if (keepEntry(entry.name, run.onlyNames, run.leaveOutNames)) release.list.entries.push_back(std::move(entry));
    run.lastActivity = clock->now();
    if (release.list.version.empty()) {
        setError(UpdateError{UpdateFailure::NoNewerGame, {}});
        moveTo(UpdateState::UpToDate);
    }
}

void GameUpdater::acceptSignature(const FetchReport& signed_) {
    if (!signed_.wellFormed ||
        !verifySignedList(signed_.signature.text, signed_.signature.signature, signingKey, release.list,
                          release.signedEntries, &release.sequence, &release.index, &release.mirrors)) {
        fail(UpdateFailure::NotVerified);
        return;
    }
    // A validly signed old release is still old: replayed, it would take the folder back.
    if (!sequenceAllowed(readSequenceRecord(run.folder), release.sequence)) {
        fail(UpdateFailure::OlderRelease);
        return;
    }
    release.verified = true;
    fetcher.sourceInUse()->useMirrors(release.mirrors);
    run.lastActivity = clock->now();
}

void GameUpdater::handleReport(FetchReport& taken) {
    switch (taken.kind) {
    case FetchReport::Kind::Connected:
        if (!takes(Call::Connected)) return;
        fetcher.sourceInUse()->askForList();
        fetcher.sourceInUse()->flush();
        moveTo(UpdateState::Checking);
        run.lastActivity = clock->now();
        return;
    case FetchReport::Kind::Lost: fail(UpdateFailure::LostConnection); return;
    case FetchReport::Kind::List:
        if (!takes(Call::ListMessage) || !release.list.version.empty() || check.checked() != 0) return;
        acceptList(taken.list);
        return;
    case FetchReport::Kind::Signature:
        if (!takes(Call::ListMessage) || release.list.version.empty() || release.verified) return;
        acceptSignature(taken);
        return;
    case FetchReport::Kind::Failed:
        if (takes(Call::Download)) fail(taken.error.reason, std::move(taken.error.subject));
        return;
    case FetchReport::Kind::Finished:
        if (takes(Call::Download)) moveTo(UpdateState::ReadyToInstall);
        return;
    }
}

bool GameUpdater::takeReports() {
    if (fetcher.takeActivity()) run.lastActivity = clock->now();
    while (inRun() && fetcher.takeReport(report)) handleReport(report);
    return !inRun();
}

void GameUpdater::checkNextEntry(double deadline) {
    if (!takes(Call::CheckEntry) || release.list.version.empty() || !release.verified) return;
    switch (check.advance(run.folder, release, deadline)) {
    case FolderCheck::Progress::InEntry: return;  // A big file: more in the next step
    case FolderCheck::Progress::EntryChecked: run.lastActivity = clock->now(); return;
    case FolderCheck::Progress::Complete: break;
    }
    const UpdatePlan& plan = check.plan;
    if (plan.downloadQueue.empty()) {
        moveTo(plan.installQueue.empty() ? UpdateState::UpToDate : UpdateState::ReadyToInstall);
        return;
    }
    // Nothing is fetched that the disk cannot hold: a full disk would end the download part-way
    // and throw its bytes away. The usual retry looks again.
    uint64_t needed = plan.bytesToFetch(release.list.entries);
    std::optional<uint64_t> available = freeDiskBytes ? freeDiskBytes(run.folder) : std::nullopt;
    if (available && needed > *available) {
        setError(UpdateError{UpdateFailure::NoDiskSpace, {}, needed, *available});
        moveTo(UpdateState::Failed);
        return;
    }
    moveTo(UpdateState::Downloading);
    fetcher.beginDownload(run.folder, release, check.plan);
    rate.reset();
    rate.sample(clock->now(), fetcher.bytesReceived);
    takeReports();
}

void GameUpdater::step() {
    WakeOnLeaving wake{*this};
    std::unique_lock<std::mutex> hold(runLock, std::defer_lock);
    if (!takeTurn(hold)) return;  // The next step takes what came
    if (!takes(Call::Step)) return;

    if (workerPumps()) {
        // The worker services the source; what it found is taken here, in order (the worker
        // goes on as the turn ends).
        if (takeReports()) return;
    } else {
        if (takeReports()) return;
        fetcher.service();
        if (takeReports()) return;
    }

    double now = clock->now();
    switch (current) {
    case UpdateState::Connecting:
        if (now - run.startedAt > ConnectTimeoutSeconds) fail(UpdateFailure::CantReachServer);
        return;
    case UpdateState::Checking:
        if (release.list.version.empty()) {
            if (now - run.lastActivity > SilenceTimeoutSeconds) fail(UpdateFailure::ServerSilent);
        } else if (release.verified) {
            checkNextEntry(MonotonicSeconds() + hashSliceSeconds);
        } else if (now - run.lastActivity > SignatureTimeoutSeconds) {
            fail(UpdateFailure::NoSignature);
        }
        return;
    case UpdateState::Downloading:
        rate.sample(now, fetcher.bytesReceived);
        if (!workerPumps() && fetcher.hashingHeldBytes()) {
            fetcher.hashHeld(MonotonicSeconds() + hashSliceSeconds);
            takeReports();
            return;
        }
        if (now - run.lastActivity > SilenceTimeoutSeconds) fail(UpdateFailure::ServerSilent);
        return;
    case UpdateState::Idle:
    case UpdateState::ReadyToInstall:
    case UpdateState::UpToDate:
    case UpdateState::Failed: return;
    }
}

void GameUpdater::pumpUntil(double deadline) {
    WakeOnLeaving wake{*this};
    std::unique_lock<std::mutex> hold(runLock, std::defer_lock);
    // The time until the deadline is the pump's: where the worker's slice outlasts one wait for
    // the turn (a loaded machine, the thread checker), it asks again rather than give it up.
    const auto turn = [&] {
        while (!takeTurn(hold, deadline))
            if (MonotonicSeconds() >= deadline) return false;
        return true;
    };
    if (!turn()) return;
    if (workerPumps() && takes(Call::Step)) {
        bool ended = takeReports();
        wakeWorker();
        if (ended) return;
    }
    while (takes(Call::Step)) {
        double left = deadline - MonotonicSeconds();
        if (left <= 0) return;
        if (current == UpdateState::Checking && release.verified) {
            // Nothing more is expected from the server while checking: spend the time on the
            // entries, as many as fit, a big file in slices. The step that follows ends the
            // check. A slice or an entry may run a little past the time it starts at, so stop
            // one early.
            if (check.checked() >= release.list.entries.size() || left <= PumpCheckMarginSeconds) return;
            checkNextEntry(deadline - PumpCheckMarginSeconds);
            continue;
        }
        if (workerPumps()) {
            // The worker keeps the source busy: the time left goes to waiting for its reports.
            hold.unlock();
            if (!waitForReports(deadline) || !turn() || !takes(Call::Step)) return;
            bool ended = takeReports();
            wakeWorker();
            if (ended) return;
            continue;
        }
        bool reported = fetcher.pump(deadline);
        if (takeReports() || !reported) return;
    }
}

bool GameUpdater::waitForReports(double deadline) {
    const double left = deadline - MonotonicSeconds();
    if (left <= 0) return false;
    std::unique_lock<std::mutex> told(reportsLock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(left);
    if (!reportsCame.wait_until(told, until, [this] { return reportsWaiting; })) return false;
    reportsWaiting = false;
    return true;
}

void GameUpdater::pumpFor(double seconds) { pumpUntil(MonotonicSeconds() + seconds); }

bool GameUpdater::installStaged(double seconds) {
    std::lock_guard<std::mutex> hold(runLock);
    if (!takes(Call::Install)) return false;
    UpdatePlan& plan = check.plan;
    if (run.folder.empty()) {
        // Without a game folder every path would be relative to the working directory, and the
        // clean-up would delete whatever "update" folder happens to be there.
        if (!plan.installQueue.empty()) {
            fail(UpdateFailure::CantReplace, release.list.entries[plan.installQueue.front()].name);
            return false;
        }
        setError({});
        moveTo(UpdateState::UpToDate);
        return true;
    }
    UpdateError result =
        installStagedFiles(run.folder, release.list.entries, plan.installQueue, seconds, *clock, sleepMilliseconds);
    if (result.reason != UpdateFailure::None) {
        fail(result.reason, std::move(result.subject));
        return false;
    }
    plan.installQueue.clear();
    setError({});
    moveTo(UpdateState::UpToDate);
    return true;
}

float GameUpdater::downloadProgress() const {
    if (fetcher.downloadTotal == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(fetcher.bytesReceived) / static_cast<double>(fetcher.downloadTotal));
}

std::optional<double> GameUpdater::downloadSecondsLeft() const {
    uint64_t received = fetcher.bytesReceived, total = fetcher.downloadTotal;
    return rate.secondsLeft(total > received ? total - received : 0);
}

UpdatePlan GameUpdater::plan() const {
    std::lock_guard<std::mutex> hold(runLock);
    return check.plan;
}
