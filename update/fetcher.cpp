// The download: the first file opened (going on from what an earlier run left), chunks written
// and hashed as they come, each finished file verified against the list and the signed text
// before it takes its staged name, then the next; and the pump that keeps the source busy.
#include "update/fetcher.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/files.h"
#include "update/chunk_object.h"
#include "update/file_check.h"

namespace {

constexpr double PumpSpinMarginSeconds = 0.0003;  // ... and no more polls
constexpr double PumpHeldMarginSeconds = 0.001;   // Closer than this, no more hashing of held bytes
constexpr double PumpHeldSliceSeconds = 0.002;    // Held bytes hashed between two looks at the source

}  // namespace

Fetcher::~Fetcher() { close(); }

void Fetcher::open(std::unique_ptr<UpdateSource> opened) {
    close();
    source = std::move(opened);
}

void Fetcher::close() {
    // A launcher closed mid-download goes on from there next time (a file that failed its
    // checks was discarded before).
    partFile.suspend();
    dropAwaited();  // Unverified: nothing of them is kept
    source.reset();
    active = pumping = hashingHeld = activity = false;
    verifier.clear();
    objects.clear();
    clearPrefetch();
    chunked = ChunkedFile();
    indexQueue.clear();
    indexNext = 0;
    indexStream.close();
    // The run's buffers and index go with it: a launcher at rest holds none of them.
    verifier.trim();
    heldChunks = LocalChunks();
    event = SourceEvent();
    indexBuffer = std::vector<uint8_t>();
    release = nullptr;
    plan = nullptr;
    reports.clear();
}

bool Fetcher::takeReport(FetchReport& report) {
    if (reports.empty()) return false;
    report = std::move(reports.front());
    reports.pop_front();
    return true;
}

bool Fetcher::takeActivity() {
    bool seen = activity;
    activity = false;
    return seen;
}

void Fetcher::finishAll() {
    active = false;
    FetchReport report;
    report.kind = FetchReport::Kind::Finished;
    reports.push_back(std::move(report));
}

void Fetcher::fail(UpdateFailure reason, std::string subject) {
    if (!awaiting.empty() && settle(0) != Settled::Going) return;
    failRun(reason, std::move(subject));
}

void Fetcher::failRun(UpdateFailure reason, std::string subject) {
    dropAwaited();
    active = false;
    hashingHeld = false;
    FetchReport report;
    report.kind = FetchReport::Kind::Failed;
    report.error = UpdateError{reason, std::move(subject)};
    reports.push_back(std::move(report));
}

const FileEntry& Fetcher::currentEntry() const { return release->list.entries[scheduler.current()]; }

void Fetcher::beginDownload(const std::string& folderToFill, SignedRelease& run, UpdatePlan& result) {
    folder = folderToFill;
    release = &run;
    plan = &result;
    downloadTotal = plan->bytesToFetch(release->list.entries);
    scheduler.begin(plan->downloadQueue, release->list.entries);
    // Files fetched whole from their start may be asked for before their turn; one put together
    // from chunks or going on from an earlier run's bytes waits for it.
    scheduler.mayAskAhead = [this](uint64_t index) {
        const FileEntry& entry = release->list.entries[index];
        ChunkDigest list{};
        if (entry.size == 0) return true;
        if (chunkedCandidate(entry, list)) return false;
        return heldPartBytes(stagedPathOf(folder, entry.name), entry.size, partRecordOf(*release, entry)) == 0;
    };
    active = true;
    // The old copies of the files to fetch hold most of their chunks: they are cut first.
    heldChunks = LocalChunks();
    objects.clear();
    clearPrefetch();
    objectsRefused = false;
    indexQueue.clear();
    indexNext = 0;
    if (source && source->servesObjects()) {
        for (uint64_t index : plan->downloadQueue) {
            const FileEntry& entry = release->list.entries[index];
            ChunkDigest list{};
            std::filesystem::path old = targetPathOf(folder, entry.name);
            std::error_code ec;
            if (chunkedCandidate(entry, list) && std::filesystem::is_regular_file(old, ec)) indexQueue.push_back(old);
        }
    }
    if (scheduler.finished()) {
        finishAll();
        return;
    }
    if (!openCurrentFile()) return;
    continueCurrentFile();
}

bool Fetcher::openCurrentFile() {
    const FileEntry& entry = currentEntry();
    std::filesystem::path staged = stagedPathOf(folder, entry.name);
    scheduler.startFile(0);
    const SignedEntry* signedEntry = release->signedEntryOf(entry.name);
    FileExpectation expected{entry.size, entry.quickHash, signedEntry ? signedEntry->digest : std::string()};
    if (!partFile.open(staged, expected, verifier, scheduler.current(), partRecordOf(*release, entry))) {
        fail(UpdateFailure::FolderReadOnly, NarrowPath(staged));
        return false;
    }
    // Bytes an interrupted run left are not asked for again.
    heldOfFile = partFile.heldBytes();
    receivedAtOpen = bytesReceived;
    scheduler.startFile(static_cast<uint32_t>(heldOfFile));
    hashingHeld = partFile.hashingHeldBytes();
    chunked = ChunkedFile();
    chunked.on = entry.size > 0 && chunkedCandidate(entry, chunked.listDigest);
    return true;
}

void Fetcher::continueCurrentFile() {
    if (!active || hashingHeld || indexing() || scheduler.finished()) return;
    if (chunked.on) {
        continueChunkedFile();
        return;
    }
    if (!scheduler.fileReceived(currentEntry()))
        scheduler.requestMore(*source, currentEntry());
    else
        finishFile();
}

void Fetcher::hashHeld(double deadline) {
    if (indexing()) {
        indexSlice(deadline);
        if (!indexing()) continueCurrentFile();
        return;
    }
    if (!hashingHeld) return;
    do partFile.passHeld(HeldReadBytes);
    while (partFile.hashingHeldBytes() && MonotonicSeconds() < deadline);
    activity = true;  // Hashing what is on disk is progress too
    if (partFile.hashingHeldBytes()) return;
    hashingHeld = false;
    if (partFile.heldBytes() != heldOfFile) {
        // The bytes could not be read back after all: the file starts again from nothing.
        downloadTotal += heldOfFile;
        heldOfFile = 0;
        scheduler.startFile(0);
    }
    continueCurrentFile();
}

void Fetcher::take(FileChunk& piece) {
    if (!active || scheduler.finished()) return;
    const FileEntry& entry = currentEntry();
    // A complete current file, or one whose held bytes are still hashed, takes nothing more;
    // a chunk of a later file is kept either way.
    if (hashingHeld) {
        if (piece.name != entry.name && scheduler.accept(piece, entry) == ChunkScheduler::Taken::Early) activity = true;
        return;
    }
    switch (scheduler.accept(piece, entry)) {
    case ChunkScheduler::Taken::Ignored: return;
    case ChunkScheduler::Taken::Early: activity = true; return;
    case ChunkScheduler::Taken::Current: break;
    }
    store(piece);
    takeEarlyChunks();
}

// The chunks of the files after the current one came before their turn; when one of them is
// current, its kept chunks are written as if they came now. A loop, not a recursion: a run of
// small files that all came early is staged one after the other here.
void Fetcher::takeEarlyChunks() {
    if (takingEarly) return;
    takingEarly = true;
    while (active && !scheduler.finished() && !hashingHeld && !chunked.on && scheduler.takeEarly(earlyChunk))
        store(earlyChunk);
    takingEarly = false;
}

void Fetcher::store(const FileChunk& piece) {
    const FileEntry& entry = currentEntry();
    if (!partFile.write(piece.offset, piece.data)) {
        partFile.discard();
        fail(UpdateFailure::DiskFull, NarrowPath(partFile.stagedPath));
        return;
    }
    bytesReceived += scheduler.newBytes();  // A piece that overlaps what came counts once
    activity = true;
    if (piece.data.empty()) {
        fail(UpdateFailure::BrokenOnServer, entry.name);
        return;
    }
    if (!scheduler.fileReceived(entry))
        scheduler.requestMore(*source, entry);
    else
        finishFile();
}

void Fetcher::finishFile() {
    // Empty files need no request, so several of them in a row are finished here in one go.
    while (active && !scheduler.finished()) {
        const FileEntry& entry = currentEntry();
        // The verifier has hashed the file's bytes as they came; what is left of them is little.
        if (!partFile.finish()) {
            partFile.discard();
            fail(UpdateFailure::DiskFull, NarrowPath(partFile.stagedPath));
            return;
        }
        // A small file is verified while the next files come. One waits for its verdict, as the
        // files after it would be begun for nothing, when it may well be fetched again: an
        // earlier run left bytes of it, or mirrors may have sent it unchecked (the chunks of a
        // file put together from chunks were each checked as they came). So does one a later
        // run could go on with: a run that ends meanwhile keeps nothing of a file awaited.
        const bool waits =
            heldOfFile > 0 || (!release->mirrors.empty() && !chunked.on) || !partRecordOf(*release, entry).empty();
        Awaited& file = awaiting.emplace_back();
        file.index = scheduler.current();
        file.position = scheduler.currentPosition();
        file.part = std::move(partFile);
        partFile = PartFile();
        file.held = heldOfFile;
        file.receivedBefore = receivedAtOpen;
        // Its chunks were noted as held as they were written: a later file that holds them too
        // copies them from here (each checked against its digest as it is read).
        file.fromChunks = chunked.on;
        chunked = ChunkedFile();
        scheduler.nextFile();
        const bool last = scheduler.finished();
        if (settle(waits || last ? 0 : MaxAwaitedFiles) != Settled::Going) return;
        if (last) {
            finishAll();
            return;
        }
        if (!openCurrentFile()) return;
        if (hashingHeld || !scheduler.fileReceived(currentEntry())) {
            continueCurrentFile();
            return;
        }
    }
}

Fetcher::Settled Fetcher::settle(size_t keepAtMost) {
    while (active && !awaiting.empty()) {
        Verifier::Result verdict;
        const bool in = awaiting.size() > keepAtMost ? verifier.wait(verdict) : verifier.take(verdict);
        if (!in && awaiting.size() <= keepAtMost) return Settled::Going;
        Awaited& file = awaiting.front();
        const FileEntry& entry = release->list.entries[file.index];
        const bool judged = in && verdict.tag == file.index;
        const bool good = judged && verdict.verdict == Verdict::Whole;
        // Bytes a mirror sent were not the file: the source drops that mirror, and the file is
        // fetched again from elsewhere.
        const bool fromMirror = !good && judged && source && source->fileFailedChecks(entry.name);
        if (!good && (fromMirror || file.held > 0)) {
            // What an earlier run left (or a mirror sent) was not the file after all: fetched
            // again from the start, with nothing shown. A file fetched whole fails as below.
            restartFrom(file.position, file.receivedBefore, file.held);
            return Settled::Restarted;
        }
        UpdateFailure failure = UpdateFailure::None;
        if (!judged)
            failure = UpdateFailure::DiskFull;
        else if (verdict.verdict == Verdict::Damaged)
            failure = UpdateFailure::Damaged;
        else if (verdict.verdict == Verdict::NotSigned)
            failure = UpdateFailure::NotSigned;
        const std::filesystem::path partPath = file.part.partPath;
        if (failure == UpdateFailure::None && !file.part.commit()) failure = UpdateFailure::FolderReadOnly;
        if (failure != UpdateFailure::None) {
            bool namesPath = failure == UpdateFailure::DiskFull || failure == UpdateFailure::FolderReadOnly;
            std::string subject = namesPath ? NarrowPath(file.part.stagedPath) : entry.name;
            failRun(failure, std::move(subject));
            return Settled::Ended;
        }
        plan->installQueue.push_back(file.index);
        if (file.fromChunks) heldChunks.moved(partPath, file.part.stagedPath);
        awaiting.pop_front();
    }
    return active ? Settled::Going : Settled::Ended;
}

void Fetcher::takeVerdicts() {
    if (!awaiting.empty()) settle(MaxAwaitedFiles);
}

void Fetcher::dropAwaited() {
    for (Awaited& file : awaiting) file.part.discard();
    awaiting.clear();
}

void Fetcher::restartFrom(size_t position, uint64_t receivedBefore, uint64_t held) {
    // Nothing of the files after it was begun: what was asked for them ahead stays asked. The
    // bytes received for the file so far count, so the total grows by the whole file.
    const bool laterUntouched = awaiting.size() == 1 && !partFile.isOpen();
    if (laterUntouched) {
        downloadTotal += release->list.entries[awaiting.front().index].size;
    } else {
        // Every byte that came since that file was opened comes again, and so do those an
        // earlier run left of it and of the file open now, which are thrown away with it.
        downloadTotal += bytesReceived - receivedBefore + held + (partFile.isOpen() ? heldOfFile : 0);
        objects.clear();
        clearPrefetch();
    }
    dropAwaited();
    partFile.discard();
    verifier.clear();
    chunked = ChunkedFile();
    hashingHeld = false;
    scheduler.restartAt(position, laterUntouched);
    if (!openCurrentFile()) return;
    continueCurrentFile();
}

void Fetcher::handleEvent() {
    FetchReport report;
    switch (event.kind) {
    case SourceEvent::Kind::Chunk: take(event.chunk); return;
    case SourceEvent::Kind::Object: takeObject(event.object, false); return;
    case SourceEvent::Kind::Unpacked: takeObject(event.object, true); return;
    case SourceEvent::Kind::Connected: report.kind = FetchReport::Kind::Connected; break;
    case SourceEvent::Kind::Lost: report.kind = FetchReport::Kind::Lost; break;
    case SourceEvent::Kind::List:
        report.kind = FetchReport::Kind::List;
        report.list = std::move(event.list);
        break;
    case SourceEvent::Kind::Signature:
        report.kind = FetchReport::Kind::Signature;
        report.signature = std::move(event.signature);
        report.wellFormed = event.wellFormed;
        break;
    }
    reports.push_back(std::move(report));
}

bool Fetcher::stopsTaking() const {
    if (reports.empty()) return false;
    FetchReport::Kind last = reports.back().kind;
    return last == FetchReport::Kind::Failed || last == FetchReport::Kind::Finished || last == FetchReport::Kind::Lost;
}

void Fetcher::service() {
    // A failure, the end or the loss stops the taking: what came after belongs to no run.
    while (source && !stopsTaking() && source->poll(event, 0)) handleEvent();
    takeVerdicts();
}

bool Fetcher::pump(double deadline) {
    pumping = true;
    while (source && reports.empty()) {
        takeVerdicts();
        double left = deadline - MonotonicSeconds();
        if (left <= 0 || !reports.empty()) break;
        if (hashingHeld || indexing()) {
            // Bytes an earlier run left are hashed before anything more is asked for.
            if (left <= PumpHeldMarginSeconds) break;
            hashHeld(std::min(deadline - PumpHeldMarginSeconds, MonotonicSeconds() + PumpHeldSliceSeconds));
            if (source->poll(event, 0)) handleEvent();
            continue;
        }
        // The verifier hashes on its own thread: the source is all the pump serves.
        if (source->poll(event, 0)) {
            handleEvent();
            continue;
        }
        if (returnWhenIdle) break;
        if (left > waitMarginSeconds) {
            // Wait on the source a millisecond at a time: ENet returns as soon as a packet comes,
            // but its clock counts whole milliseconds and one call may take in a burst of
            // datagrams, so a long wait could end well after the deadline.
            if (source->poll(event, 1)) handleEvent();
        } else if (!active || left < PumpSpinMarginSeconds) {
            break;  // Close to the deadline: only a download is worth polling for
        }
    }
    pumping = false;
    return !reports.empty();
}

bool Fetcher::chunkedCandidate(const FileEntry& entry, ChunkDigest& list) {
    if (objectsRefused || !source || !source->servesObjects()) return false;
    const SignedEntry* signedEntry = release->signedEntryOf(entry.name);
    return signedEntry && chunkDigestFromHex(signedEntry->chunkList, list);
}

void Fetcher::indexSlice(double deadline) {
    activity = true;  // Reading what is on disk is progress too
    indexBuffer.resize(HeldReadBytes);
    do {
        if (!indexStream.is_open()) {
            indexStream.open(indexQueue[indexNext], std::ios::binary);
            indexCutter.reset();
            if (!indexStream) {  // Gone since the check: it holds nothing
                indexStream.close();
                ++indexNext;
                continue;
            }
        }
        indexStream.read(reinterpret_cast<char*>(indexBuffer.data()), static_cast<std::streamsize>(indexBuffer.size()));
        std::streamsize n = indexStream.gcount();
        if (n > 0) indexCutter.add(std::span<const uint8_t>(indexBuffer.data(), static_cast<size_t>(n)), {});
        if (indexStream.bad() || n <= 0 || indexStream.eof()) {
            if (!indexStream.bad()) {
                indexCutter.finish({});
                heldChunks.addList(indexCutter.list(), indexQueue[indexNext]);
            }
            indexStream.close();
            ++indexNext;
        }
    } while (indexing() && MonotonicSeconds() < deadline);
}

void Fetcher::requestObjects() {
    wantChunksAhead();  // The current file's chunks first: what is fetched ahead comes after them
    prefetchAhead();
    objects.requestMore([this](const ChunkDigest& d, uint32_t offset) { source->askForObject(d, offset); });
    source->flush();
}

// Small files put together from chunks would each take two round trips (their chunk list, then
// their chunks): the lists of the next few are asked for ahead of their turn, and once a list
// is in, the chunks it names, all kept until their file is current. That begins only once what
// the current file still wants is asked for within the window's next turn (for a big file, once
// its own list is in), so what comes ahead does not wait in memory through the whole of a big file.
void Fetcher::prefetchAhead() {
    if (objectsRefused || !plan || objects.queuedCount() >= objects.window) return;
    if (chunked.on && !chunked.listKnown && currentEntry().size > PrefetchFileBytes) return;
    const size_t current = scheduler.currentPosition();
    prefetchNext = std::max(prefetchNext, current + 1);
    // What the files looked at ahead hold once their objects came, until their turn.
    uint64_t aheadBytes = 0;
    for (size_t at = current + 1; at < prefetchNext; ++at) {
        const uint64_t size = release->list.entries[plan->downloadQueue[at]].size;
        if (size <= PrefetchFileBytes) aheadBytes += size;
    }
    while (prefetchNext < plan->downloadQueue.size() && prefetchNext <= current + PrefetchFiles) {
        const uint64_t index = plan->downloadQueue[prefetchNext];
        const FileEntry& entry = release->list.entries[index];
        if (entry.size <= PrefetchFileBytes) {
            if (aheadBytes > 0 && aheadBytes + entry.size > PrefetchAheadBytes) return;
            aheadBytes += entry.size;
        }
        ++prefetchNext;
        ChunkDigest list{};
        if (entry.size == 0 || entry.size > PrefetchFileBytes || !chunkedCandidate(entry, list)) continue;
        if (heldPartBytes(stagedPathOf(folder, entry.name), entry.size, partRecordOf(*release, entry)) > 0) continue;
        if (prefetchLists.emplace(list, index).second) objects.want(list, MaxChunkListBytes);
    }
}

void Fetcher::clearPrefetch() {
    prefetchLists.clear();
    prefetchChunks.clear();
    prefetched.clear();
    prefetchNext = 0;
}

// An object that is not the current file's: a chunk list asked for ahead (its chunks are asked
// for in turn) or one of their chunks; anything else is dropped.
void Fetcher::keepPrefetched(const ChunkDigest& digest, std::vector<uint8_t>& raw) {
    auto list = prefetchLists.find(digest);
    if (list != prefetchLists.end()) {
        ChunkList chunks;
        if (!decodeChunkList(raw, release->list.entries[list->second].size, chunks).empty()) return;
        std::vector<ChunkEntry> wanted;
        for (const ChunkEntry& c : chunks.chunks)
            if (!heldChunks.find(c.digest) && prefetchChunks.insert(c.digest).second) {
                objects.want(c.digest, c.size);
                wanted.push_back(c);
            }
        if (!wanted.empty()) source->chunksAt(release->list.entries[list->second].name, wanted);
        prefetched[digest] = std::move(raw);
        return;
    }
    if (prefetchChunks.count(digest)) prefetched[digest] = std::move(raw);
}

void Fetcher::continueChunkedFile() {
    if (!chunked.listKnown) {
        auto early = prefetched.find(chunked.listDigest);
        if (early != prefetched.end()) {
            std::vector<uint8_t> raw = std::move(early->second);
            prefetched.erase(early);
            if (!takeChunkList(raw)) {
                partFile.discard();
                fail(UpdateFailure::Damaged, currentEntry().name);
                return;
            }
            writeChunksInTurn();
            if (active && chunked.on) requestObjects();
            return;
        }
        objects.want(chunked.listDigest, MaxChunkListBytes);
        // A file with no old copy and nothing held of it is likely wanted whole: the source may
        // begin on it while its chunk list comes.
        std::error_code ec;
        if (heldOfFile == 0 && !std::filesystem::exists(targetPathOf(folder, currentEntry().name), ec))
            source->willFetch(currentEntry().name);
        requestObjects();
        return;
    }
    writeChunksInTurn();
}

bool Fetcher::takeChunkList(const std::vector<uint8_t>& raw) {
    const FileEntry& entry = currentEntry();
    if (!decodeChunkList(raw, entry.size, chunked.list).empty()) return false;
    chunked.listKnown = true;
    // Chunks wholly inside what an earlier run left are in the part file already.
    while (chunked.next < chunked.list.chunks.size()) {
        const ChunkEntry& c = chunked.list.chunks[chunked.next];
        if (c.offset + c.size > heldOfFile) break;
        heldChunks.add(c.digest, partFile.partPath, c.offset, c.size);
        ++chunked.next;
    }
    chunked.wantNext = chunked.next;
    // A source that fetches files by range is told at once where every chunk to fetch lies, each
    // chunk once (at its first place), so it can fetch them run by run well ahead of the asking.
    std::vector<ChunkEntry> toFetch;
    for (size_t i = chunked.next; i < chunked.list.chunks.size(); ++i) {
        const ChunkEntry& c = chunked.list.chunks[i];
        if (!heldChunks.find(c.digest) && !prefetched.count(c.digest)) toFetch.push_back(c);
    }
    auto byDigest = [](const ChunkEntry& a, const ChunkEntry& b) { return a.digest < b.digest; };
    std::stable_sort(toFetch.begin(), toFetch.end(), byDigest);
    toFetch.erase(std::unique(toFetch.begin(), toFetch.end(),
                              [](const ChunkEntry& a, const ChunkEntry& b) { return a.digest == b.digest; }),
                  toFetch.end());
    std::sort(toFetch.begin(), toFetch.end(),
              [](const ChunkEntry& a, const ChunkEntry& b) { return a.offset < b.offset; });
    if (!toFetch.empty()) source->chunksAt(entry.name, toFetch);
    wantChunksAhead();
    return true;
}

void Fetcher::wantChunksAhead() {
    if (!chunked.on || !chunked.listKnown || objectsRefused) return;
    while (chunked.wantNext < chunked.list.chunks.size() && objects.queuedCount() < objects.window) {
        const ChunkEntry& c = chunked.list.chunks[chunked.wantNext++];
        if (chunked.wanted.count(c.digest) || heldChunks.find(c.digest)) continue;
        chunked.wanted.insert(c.digest);
        auto early = prefetched.find(c.digest);
        if (early != prefetched.end()) {
            chunked.arrived[c.digest] = std::move(early->second);
            prefetched.erase(early);
        } else {
            objects.want(c.digest, c.size);
        }
    }
}

void Fetcher::takeObject(ObjectData& piece, bool unpacked) {
    if (!active) return;
    ChunkDigest digest{};
    std::vector<uint8_t> raw;
    auto ask = [this](const ChunkDigest& d, uint32_t offset) { source->askForObject(d, offset); };
    ObjectFetch::Taken taken = ObjectFetch::Taken::Ignored;
    if (unpacked) {
        digest = piece.digest;
        raw = std::move(piece.data);
        taken = objects.takeUnpacked(digest, raw);
    } else {
        taken = objects.take(piece, ask, digest, raw);
    }
    switch (taken) {
    case ObjectFetch::Taken::Ignored: return;
    case ObjectFetch::Taken::Progress: source->flush(); return;
    case ObjectFetch::Taken::Missing:
        if (!chunked.on) {  // Asked for ahead: the files are fetched whole in their turn
            objectsRefused = true;
            objects.clear();
            clearPrefetch();
            return;
        }
        fetchWhole();
        return;
    case ObjectFetch::Taken::Damaged:
        partFile.discard();
        fail(UpdateFailure::Damaged, currentEntry().name);
        return;
    case ObjectFetch::Taken::Complete: break;
    }
    activity = true;
    if (!chunked.on || hashingHeld) {
        keepPrefetched(digest, raw);
        requestObjects();
        return;
    }
    if (!chunked.listKnown && digest == chunked.listDigest) {
        if (!takeChunkList(raw)) {
            partFile.discard();
            fail(UpdateFailure::Damaged, currentEntry().name);
            return;
        }
    } else if (chunked.wanted.count(digest)) {
        chunked.arrived[digest] = std::move(raw);
    } else {
        keepPrefetched(digest, raw);
    }
    writeChunksInTurn();
    if (active && chunked.on) requestObjects();
}

void Fetcher::writeChunksInTurn() {
    std::vector<uint8_t> bytes;
    while (active && chunked.next < chunked.list.chunks.size()) {
        const ChunkEntry& c = chunked.list.chunks[chunked.next];
        auto came = chunked.arrived.find(c.digest);
        const std::vector<uint8_t>* chunk = &bytes;
        if (came != chunked.arrived.end()) {
            chunk = &came->second;
        } else if (!heldChunks.find(c.digest)) {
            // On its way; or not wanted yet (a chunk the file held earlier and that is gone).
            if (chunked.wanted.insert(c.digest).second) {
                objects.want(c.digest, c.size);
                requestObjects();
            }
            return;
        } else if (!partFile.flush() || !heldChunks.read(c.digest, bytes)) {
            // The file that held it changed since: fetched after all. (One held in the file
            // being written is read back once what was written is flushed.)
            chunked.wanted.insert(c.digest);
            objects.want(c.digest, c.size);
            requestObjects();
            return;
        }
        // A chunk that began inside what an earlier run left is written from where that ends.
        size_t skip = heldOfFile > c.offset ? static_cast<size_t>(heldOfFile - c.offset) : 0;
        if (!partFile.write(c.offset + skip, std::span<const uint8_t>(*chunk).subspan(skip))) {
            partFile.discard();
            fail(UpdateFailure::DiskFull, NarrowPath(partFile.stagedPath));
            return;
        }
        bytesReceived += c.size - skip;
        // Its later places in the file, if any, copy it from here.
        if (came != chunked.arrived.end()) {
            heldChunks.add(c.digest, partFile.partPath, c.offset, c.size);
            chunked.wanted.erase(c.digest);
            chunked.arrived.erase(came);
        }
        ++chunked.next;
    }
    if (!active || !chunked.listKnown) return;
    activity = true;
    finishFile();
}

void Fetcher::fetchWhole() {
    // What was written so far came in order: the file goes on from there in ranges.
    objectsRefused = true;
    uint64_t written = heldOfFile;
    if (chunked.listKnown && chunked.next < chunked.list.chunks.size())
        written = std::max<uint64_t>(written, chunked.list.chunks[chunked.next].offset);
    objects.clear();
    clearPrefetch();
    chunked = ChunkedFile();
    heldOfFile = written;
    scheduler.startFile(static_cast<uint32_t>(written));
    continueCurrentFile();
}
