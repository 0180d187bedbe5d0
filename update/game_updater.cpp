// The update run: its start, the per-frame step with its three time-outs, the idle-time pump
// that keeps the transport busy, and the common failure path.
#include "update/game_updater.h"

#include <algorithm>

namespace {

SystemClock& systemClock() {
    static SystemClock clock;
    return clock;
}

constexpr uint64_t PumpHashSliceBytes = 64 * 1024;  // About 150 microseconds of both hashes
constexpr double PumpWaitMarginSeconds = 0.003;     // Closer to the deadline than this, no more waits
constexpr double PumpSpinMarginSeconds = 0.0003;    // ... and no more polls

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
    partFile.discard();
    net.close();
}

bool GameUpdater::inRun() const {
    return state == UpdateState::Connecting || state == UpdateState::Checking || state == UpdateState::Downloading;
}

void GameUpdater::start(const std::string& host, uint16_t port, const std::string& folderToUpdate,
                        const std::vector<std::string>& only, const std::vector<std::string>& leaveOut) {
    net.close();
    partFile.discard();
    fileAwaitingHash = false;
    checkJob.clear();
    checkPhase = CheckPhase::None;
    errorText.clear();
    list = SignedFileList{};
    nextCheck = currentDownload = 0;
    downloadQueue.clear();
    installQueue.clear();
    nextRequestOffset = receivedOfFile = 0;
    requestsInFlight = 0;
    bytesReceived = downloadTotal = 0;
    folder = folderToUpdate;
    onlyNames = only;
    leaveOutNames = leaveOut;
    signatureChecked = false;
    signedEntries.clear();
    startedAt = lastActivity = clock->now();
    if (net.connect(host, port)) {
        state = UpdateState::Connecting;
    } else {
        errorText = "Can't reach the server";
        state = UpdateState::Failed;
        net.close();
    }
}

void GameUpdater::fail(const std::string& text) {
    fileAwaitingHash = false;
    errorText = text;
    state = UpdateState::Failed;
    net.close();
    partFile.discard();
    checkJob.clear();
    checkPhase = CheckPhase::None;
}

void GameUpdater::endRun(UpdateState finalState) {
    fileAwaitingHash = false;
    state = finalState;
    net.close();
    partFile.discard();
    checkJob.clear();
    checkPhase = CheckPhase::None;
}

void GameUpdater::handleMessage(const std::vector<uint8_t>& message) {
    switch (message[0]) {
    case UpdateListType: {
        if (state != UpdateState::Checking || !list.version.empty() || nextCheck != 0) return;
        SignedFileList received;
        if (!decodeUpdateList(message, received)) return;
        list.listTag = received.listTag;
        list.version = std::move(received.version);
        list.entries.clear();
        for (FileEntry& entry : received.entries)
            if (keepEntry(entry.name, onlyNames, leaveOutNames)) list.entries.push_back(std::move(entry));
        lastActivity = clock->now();
        if (list.version.empty()) {
            errorText = "The server has no newer game";
            endRun(UpdateState::UpToDate);
        }
        return;
    }
    case ListSignatureType: {
        if (state != UpdateState::Checking || list.version.empty() || signatureChecked) return;
        if (!decodeListSignature(message, signature) ||
            !verifySignedList(signature.text, signature.signature, signingKey, list, signedEntries)) {
            fail(VerificationFailedText);
            return;
        }
        signatureChecked = true;
        lastActivity = clock->now();
        return;
    }
    case FileChunkType: {
        if (state != UpdateState::Downloading || currentDownload >= downloadQueue.size()) return;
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
        if (state != UpdateState::Connecting) return false;
        {
            std::vector<uint8_t> request = encodeUpdateListRequest();
            net.send(0, request, true);
        }
        net.flush();
        state = UpdateState::Checking;
        lastActivity = clock->now();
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
    if (!inRun()) return;

    // A file whose last chunk the pump took is finished before anything that came after it.
    if (fileAwaitingHash) {
        finishAwaitedFile();
        if (!inRun()) return;
    }
    while (net.service(event, 0))
        if (handleEvent(event)) return;

    double now = clock->now();
    if (state == UpdateState::Connecting) {
        if (now - startedAt > ConnectTimeoutSeconds) fail("Can't reach the server");
    } else if (state == UpdateState::Downloading || (state == UpdateState::Checking && list.version.empty())) {
        if (now - lastActivity > SilenceTimeoutSeconds) fail("The server stopped answering");
    } else if (state == UpdateState::Checking) {
        if (signatureChecked)
            checkNextEntry();
        else if (now - lastActivity > SignatureTimeoutSeconds)
            fail(NoSignatureText);
    }
}

void GameUpdater::pumpUntil(double deadline) {
    pumping = true;
    pumpLoop(deadline);
    pumping = false;
}

void GameUpdater::pumpLoop(double deadline) {
    while (inRun()) {
        double left = deadline - MonotonicSeconds();
        if (left <= 0) return;
        if (state == UpdateState::Checking && signatureChecked) {
            // Nothing more is expected from the server while checking: spend the time hashing
            // the entry in hand. Recording its result is left to the next step. A slice may run
            // a little past the time it starts at, so stop one early.
            if (!checkJob.running() || left <= 0.001) return;
            checkJob.advance(deadline - 0.001);
            continue;
        }
        if (fileAwaitingHash) {
            // Every byte of the file is in and nothing else is asked for until it is staged.
            if (partFile.backlogBytes() > 0)
                partFile.hashPending(PumpHashSliceBytes);
            else
                finishAwaitedFile();
            continue;
        }
        // Hashing and taking chunks take turns in small slices: acknowledgements leave between
        // any two slices, so the server keeps sending, and the hashes keep up with the transport.
        bool hashTurn = state == UpdateState::Downloading && partFile.hashBacklog();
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
        } else if (state != UpdateState::Downloading || left < PumpSpinMarginSeconds) {
            return;  // Close to the deadline: only a download is worth polling for
        }
    }
}

void GameUpdater::pumpFor(double seconds) { pumpUntil(MonotonicSeconds() + seconds); }

float GameUpdater::checkProgress() const {
    if (list.entries.empty()) return 0.0f;
    return static_cast<float>(static_cast<double>(nextCheck) / static_cast<double>(list.entries.size()));
}
