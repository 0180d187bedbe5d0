// The verifier's queue of files and bytes, its hashing thread and its verdicts.
#include "update/verifier.h"

#include <algorithm>
#include <cstring>

// Checks files against what the signed list expects, on a thread apart from the caller's. begin,
// add and end queue jobs under one lock; run takes them in order, hashes them unlocked and queues
// a verdict for take or wait to collect. A length or quickHash mismatch is judged first, so
// NotSigned means the listed bytes arrived but lack the signed digest, or that none was given. The
// generation number ties jobs to a run: clear raises it, and whatever was begun before then yields
// no verdict.
Verdict verdictOn(const FileExpectation& expected, uint64_t length, uint64_t quick, const std::string& digest) {
    if (length != expected.size || quick != expected.quickHash) return Verdict::Damaged;
    if (expected.digest.empty() || digest != expected.digest) return Verdict::NotSigned;
    return Verdict::Whole;
}

Verifier::~Verifier() {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
        jobs.clear();
    }
    wake.notify_all();
    // The thread finishes the job in its hands before it sees stopping, so onVerdict may still be
    // called during this join, and what it uses must still exist.
    if (thread.joinable()) thread.join();
}

void Verifier::push(Job job, std::unique_lock<std::mutex>& hold) {
    (void)hold;
    job.generation = generation;
    jobs.push_back(std::move(job));
    // Started with the first file, so an updater that never downloads has no thread.
    if (!thread.joinable()) thread = std::thread([this] { run(); });
    wake.notify_one();
}

void Verifier::begin(const FileExpectation& expectedFile, uint64_t fileTag) {
    std::unique_lock<std::mutex> hold(lock);
    Job job;
    job.kind = Job::Kind::Begin;
    job.expected = expectedFile;
    job.tag = fileTag;
    push(std::move(job), hold);
}

void Verifier::add(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    std::unique_lock<std::mutex> hold(lock);
    // The limit is tested before the new bytes are counted, so one call may pass it: with 262143
    // queued, a piece of 1000 still goes in and makes 263143.
    change.wait(hold, [&] { return queuedBytes < MaxQueuedBytes; });
    queuedBytes += bytes.size();
    // The last job has not been taken by the thread yet: small pieces join it.
    if (!jobs.empty() && jobs.back().kind == Job::Kind::Bytes && jobs.back().generation == generation &&
        jobs.back().bytes.size() + bytes.size() <= JobBytes) {
        // With 200000 bytes waiting, a piece of 60000 joins them (260000 of 262144), but a further
        // 3000 would start a new job. No wake is needed, as the push that queued this job gave it.
        jobs.back().bytes.insert(jobs.back().bytes.end(), bytes.begin(), bytes.end());
        return;
    }
    Job job;
    if (!spare.empty()) {
        job.bytes = std::move(spare.back());
        spare.pop_back();
    }
    job.bytes.assign(bytes.begin(), bytes.end());
    push(std::move(job), hold);
}

void Verifier::end() {
    std::unique_lock<std::mutex> hold(lock);
    Job job;
    job.kind = Job::Kind::End;
    // Counted when queued, not when judged, so wait knows that a verdict is still coming. It needs
    // a begin before it, since the thread judges only an open file.
    ++ended;
    push(std::move(job), hold);
}

bool Verifier::take(Result& result) {
    std::lock_guard<std::mutex> hold(lock);
    if (results.empty()) return false;
    result = results.front();
    results.pop_front();
    --ended;
    return true;
}

bool Verifier::wait(Result& result) {
    std::unique_lock<std::mutex> hold(lock);
    if (ended == 0) return false;
    change.wait(hold, [&] { return !results.empty(); });
    result = results.front();
    results.pop_front();
    --ended;
    return true;
}

size_t Verifier::awaited() const {
    std::lock_guard<std::mutex> hold(lock);
    return ended;
}

void Verifier::clear() {
    std::lock_guard<std::mutex> hold(lock);
    // A job already taken by the thread can't be removed from the queue; the new number makes run
    // discard its verdict.
    ++generation;
    for (Job& job : jobs) {
        if (job.kind == Job::Kind::Bytes) queuedBytes -= job.bytes.size();
        if (job.kind == Job::Kind::Bytes && spare.size() < SpareJobs) spare.push_back(std::move(job.bytes));
    }
    jobs.clear();
    results.clear();
    ended = 0;
    change.notify_all();
}

void Verifier::trim() {
    std::lock_guard<std::mutex> hold(lock);
    spare.clear();
    spare.shrink_to_fit();
}

void Verifier::run() {
    std::unique_lock<std::mutex> hold(lock);
    while (true) {
        wake.wait(hold, [&] { return stopping || !jobs.empty(); });
        if (stopping) return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        const bool current = job.generation == generation;
        hold.unlock();
        // The hashing itself runs unlocked, so the caller queues the next bytes meanwhile.
        Result verdict;
        bool gives = false;
        switch (job.kind) {
        case Job::Kind::Begin:
            fileOpen = current;
            expected = std::move(job.expected);
            tag = job.tag;
            length = 0;
            quick = QuickHasher{};
            digest.reset();
            break;
        case Job::Kind::Bytes:
            if (fileOpen && current) {
                quick.add(job.bytes);
                digest.add(job.bytes);
                length += job.bytes.size();
            }
            break;
        case Job::Kind::End:
            if (fileOpen && current) {
                verdict.tag = tag;
                verdict.verdict = verdictOn(expected, length, quick.value, digest.finish());
                gives = true;
            }
            fileOpen = false;
            break;
        }
        hold.lock();
        if (job.kind == Job::Kind::Bytes) {
            // clear() takes only the queued jobs off the count, never the one being hashed.
            queuedBytes -= job.bytes.size();
            // A buffer of a cleared run is not kept: that run may be over.
            if (spare.size() < SpareJobs && job.generation == generation) spare.push_back(std::move(job.bytes));
        }
        // Compared again because clear may have run while the lock was released for hashing; the
        // earlier value of current would let an outdated verdict through.
        const bool given = gives && job.generation == generation;
        if (given) results.push_back(verdict);
        change.notify_all();
        if (given && onVerdict) {
            // Released so that the callback can call take, which locks the same mutex. Jobs queued
            // meanwhile aren't missed, as the wait above looks at the queue before it sleeps.
            hold.unlock();
            onVerdict();
            hold.lock();
        }
    }
}
