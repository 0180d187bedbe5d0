// The update run: its start, the per-frame step with its three time-outs, the idle-time pump
// that keeps the transport busy, and the common failure path.
#include "update/game_updater.h"

#include <algorithm>

#include "update/release_sequence.h"

namespace {

SystemClock& systemClock() {
    static SystemClock clock;
    return clock;
}

constexpr uint64_t PumpHashSliceBytes = 64 * 1024;  // About 150 microseconds of both hashes
constexpr double PumpWaitMarginSeconds = 0.003;     // Closer to the deadline than this, no more waits
constexpr double PumpSpinMarginSeconds = 0.0003;    // ... and no more polls
constexpr double PumpCheckMarginSeconds = 0.001;    // Closer than this, no more checking or hashing of held bytes
constexpr double PumpHeldSliceSeconds = 0.002;      // Held bytes hashed between two looks at the connection

const std::string VerificationFailedText =
    std::string("The update couldn't be verified: nothing was installed [") + VerificationErrorCode + "]";
const std::string NoSignatureText =
    std::string("The update couldn't be verified (no signature came): nothing was installed [") +
    VerificationErrorCode + "]";

}  // namespace

GameUpdater::GameUpdater() : GameUpdater(systemClock()) {}

GameUpdater::GameUpdater(Clock& clock)
    : signingKey(UpdateSigningKey()), sleepMilliseconds(SleepMilliseconds), clock(&clock) {}

GameUpdater::~GameUpdater() {
    partFile.suspend();  // A launcher closed mid-download goes on from there next time
    net.close();
}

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
        // for the next run (a file that failed its checks was discarded before).
        run.fileAwaitingHash = false;
        run.hashingHeld = false;
        net.close();
        partFile.suspend();
        checkJob.clear();
        run.checkPhase = CheckPhase::None;
        // A folder that matches a verified release, or took it in, holds that release now: no
        // later run may go below its sequence.
        if (next == UpdateState::UpToDate && run.signatureChecked && run.signedSequence)
            recordSequence(run.folder, *run.signedSequence);
        return;
    }
}

void GameUpdater::start(const std::string& host, uint16_t port, const std::string& folderToUpdate,
                        const std::vector<std::string>& only, const std::vector<std::string>& leaveOut) {
    net.close();
    partFile.suspend();
    checkJob.clear();
    run = Run{};
    run.folder = folderToUpdate;
    run.onlyNames = only;
    run.leaveOutNames = leaveOut;
    run.startedAt = run.lastActivity = clock->now();
    if (net.connect(host, port)) {
        moveTo(UpdateState::Connecting);
    } else {
        run.errorText = "Can't reach the server";
        moveTo(UpdateState::Failed);
    }
}

void GameUpdater::fail(const std::string& text) {
    run.errorText = text;
    moveTo(UpdateState::Failed);
}

void GameUpdater::handleMessage(const std::vector<uint8_t>& message) {
    switch (message[0]) {
    case UpdateListType: {
        if (!takes(Call::ListMessage) || !run.list.version.empty() || run.nextCheck != 0) return;
        SignedFileList received;
        if (!decodeUpdateList(message, received)) return;
        run.list.listTag = received.listTag;
        run.list.version = std::move(received.version);
        run.list.entries.clear();
        for (FileEntry& entry : received.entries)
            if (keepEntry(entry.name, run.onlyNames, run.leaveOutNames)) run.list.entries.push_back(std::move(entry));
        run.lastActivity = clock->now();
        if (run.list.version.empty()) {
            run.errorText = "The server has no newer game";
            moveTo(UpdateState::UpToDate);
        }
        return;
    }
    case ListSignatureType: {
        if (!takes(Call::ListMessage) || run.list.version.empty() || run.signatureChecked) return;
        if (!decodeListSignature(message, signature) ||
            !verifySignedList(signature.text, signature.signature, signingKey, run.list, run.signedEntries,
                              &run.signedSequence, &run.signedIndex)) {
            fail(VerificationFailedText);
            return;
        }
        // A validly signed old release is still old: replayed, it would take the folder back.
        if (!sequenceAllowed(readSequenceRecord(run.folder), run.signedSequence)) {
            fail(OlderReleaseText);
            return;
        }
        run.signatureChecked = true;
        run.lastActivity = clock->now();
        return;
    }
    case FileChunkType: {
        if (!takes(Call::Download) || run.currentDownload >= run.downloadQueue.size()) return;
        if (!decodeFileChunk(message, chunk)) return;
        receiveChunk(chunk);
        return;
    }
    default: return;
    }
}

bool GameUpdater::handleEvent(NetEvent& netEvent) {
    switch (netEvent.kind) {
    case NetEventKind::Connected:
        if (!takes(Call::Connected)) return false;
        {
            std::vector<uint8_t> request = encodeUpdateListRequest();
            net.send(0, request, true);
        }
        net.flush();
        moveTo(UpdateState::Checking);
        run.lastActivity = clock->now();
        return false;
    case NetEventKind::Disconnected: fail("Lost the connection to the server"); return true;
    case NetEventKind::Received:
        if (netEvent.data.empty()) return false;
        handleMessage(netEvent.data);
        return !inRun();
    }
    return false;
}

void GameUpdater::step() {
    if (!takes(Call::Step)) return;

    // A file whose last chunk the pump took is finished before anything that came after it.
    if (run.fileAwaitingHash) {
        finishAwaitedFile();
        if (!inRun()) return;
    }
    while (net.service(event, 0))
        if (handleEvent(event)) return;

    double now = clock->now();
    switch (current) {
    case UpdateState::Connecting:
        if (now - run.startedAt > ConnectTimeoutSeconds) fail("Can't reach the server");
        return;
    case UpdateState::Checking:
        if (run.list.version.empty()) {
            if (now - run.lastActivity > SilenceTimeoutSeconds) fail("The server stopped answering");
        } else if (run.signatureChecked) {
            checkNextEntry();
        } else if (now - run.lastActivity > SignatureTimeoutSeconds) {
            fail(NoSignatureText);
        }
        return;
    case UpdateState::Downloading:
        if (run.hashingHeld) {
            hashHeldBytes(MonotonicSeconds() + hashSliceSeconds);
            return;
        }
        if (now - run.lastActivity > SilenceTimeoutSeconds) fail("The server stopped answering");
        return;
    case UpdateState::Idle:
    case UpdateState::ReadyToInstall:
    case UpdateState::UpToDate:
    case UpdateState::Failed: return;
    }
}

void GameUpdater::pumpUntil(double deadline) {
    pumping = true;
    pumpLoop(deadline);
    pumping = false;
}

void GameUpdater::pumpLoop(double deadline) {
    while (takes(Call::Step)) {
        double left = deadline - MonotonicSeconds();
        if (left <= 0) return;
        const bool downloading = current == UpdateState::Downloading;
        if (current == UpdateState::Checking && run.signatureChecked) {
            // Nothing more is expected from the server while checking: spend the time on the
            // entries, as many as fit, a big file in slices. The step that follows ends the
            // check. A slice or an entry may run a little past the time it starts at, so stop
            // one early.
            if (run.nextCheck >= run.list.entries.size() || left <= PumpCheckMarginSeconds) return;
            checkNextEntry(deadline - PumpCheckMarginSeconds);
            continue;
        }
        if (run.hashingHeld) {
            // Bytes an earlier run left are hashed before anything more is asked for.
            if (left <= PumpCheckMarginSeconds) return;
            hashHeldBytes(std::min(deadline - PumpCheckMarginSeconds, MonotonicSeconds() + PumpHeldSliceSeconds));
            if (takes(Call::Step) && net.service(event, 0) && handleEvent(event)) return;
            continue;
        }
        if (run.fileAwaitingHash) {
            // Every byte of the file is in and nothing else is asked for until it is staged.
            if (partFile.backlogBytes() > 0)
                partFile.hashPending(PumpHashSliceBytes);
            else
                finishAwaitedFile();
            continue;
        }
        // Hashing and taking chunks take turns in small slices: acknowledgements leave between
        // any two slices, so the server keeps sending, and the hashes keep up with the transport.
        bool hashTurn = downloading && partFile.hashBacklog();
        if (hashTurn && partFile.backlogBytes() >= PumpHashSliceBytes) {
            partFile.hashPending(PumpHashSliceBytes);
            hashTurn = false;
        }
        if (net.service(event, 0)) {
            if (handleEvent(event)) return;
            continue;
        }
        if (hashTurn) {
            partFile.hashPending(PumpHashSliceBytes);
            continue;
        }
        if (left > PumpWaitMarginSeconds) {
            // Wait on the socket a millisecond at a time: ENet returns as soon as a packet comes,
            // but its clock counts whole milliseconds and one call may take in a burst of
            // datagrams, so a long wait could end well after the deadline.
            if (net.service(event, 1) && handleEvent(event)) return;
        } else if (!downloading || left < PumpSpinMarginSeconds) {
            return;  // Close to the deadline: only a download is worth polling for
        }
    }
}

void GameUpdater::pumpFor(double seconds) { pumpUntil(MonotonicSeconds() + seconds); }

float GameUpdater::checkProgress() const {
    if (run.list.entries.empty()) return 0.0f;
    return static_cast<float>(static_cast<double>(run.nextCheck) / static_cast<double>(run.list.entries.size()));
}

float GameUpdater::downloadProgress() const {
    if (run.downloadTotal == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(run.bytesReceived) / static_cast<double>(run.downloadTotal));
}
