// The verifier: the bytes of a file in, in order, and its verdict against the signed list out.
// Both checks (the listed quickHash and the signed digest) run on a thread of the verifier's
// own, so the transport and the writing never wait for them while a file comes in. Files are
// verified one after the other, in the order they were begun; their verdicts come out in that
// order. Used from one thread (the download's); the hashing thread is its own business.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "update/content_hash.h"

// What a file must be: its listed size and quickHash, and the digest the signed text gives it.
struct FileExpectation {
    uint64_t size = 0;
    uint64_t quickHash = QuickHashBasis;
    std::string digest;  // Empty when the signed text does not vouch for the file
};

enum class Verdict {
    Whole,      // Exactly the listed length and quickHash, and the signed digest
    Damaged,    // Another length or quickHash: the bytes went wrong on the way
    NotSigned,  // The listed bytes, but not the ones the signed text vouches for
};

// The verdict on a file of length bytes with these two hashes; what the thread decides.
Verdict verdictOn(const FileExpectation& expected, uint64_t length, uint64_t quick, const std::string& digest);

class Verifier {
public:
    // Bytes handed over and not yet hashed, at most: add waits while more are queued, so memory
    // stays bounded when the disk and the network outrun the hashes (one job's worth, about a
    // millisecond of hashing, is enough for the two threads to take turns).
    static constexpr uint64_t MaxQueuedBytes = 1u << 18;

    // Called on the hashing thread, with none of the verifier's locks held, each time a verdict
    // is in: its user may sleep until then instead of waiting in wait. Set before the first file.
    std::function<void()> onVerdict;

    Verifier() = default;
    ~Verifier();  // Drops what is queued and ends the thread
    Verifier(const Verifier&) = delete;
    Verifier& operator=(const Verifier&) = delete;

    // Begins the next file, named tag in its verdict. A file begun before the one before it
    // ended replaces that one: its bytes so far are dropped and it gets no verdict.
    void begin(const FileExpectation& expected, uint64_t tag);
    // The file's next bytes (copied; the caller's buffer is free again at once).
    void add(std::span<const uint8_t> bytes);
    // The file has no more bytes: its verdict follows.
    void end();

    struct Result {
        uint64_t tag = 0;
        Verdict verdict = Verdict::Damaged;
    };
    // The verdict on the oldest file ended and not yet taken, when it is in; false otherwise.
    bool take(Result& result);
    // The same, waiting for it; false only when no file ended is waiting for its verdict.
    bool wait(Result& result);
    // Files ended whose verdicts are not yet taken.
    size_t awaited() const;
    // Forgets every file begun, its queued bytes and the verdicts not taken.
    void clear();
    // Gives up the emptied byte buffers kept for reuse (the run is over).
    void trim();

private:
    struct Job {
        enum class Kind { Begin, Bytes, End } kind = Kind::Bytes;
        uint64_t generation = 0;  // clear() leaves jobs of earlier generations unhashed
        FileExpectation expected;
        uint64_t tag = 0;
        std::vector<uint8_t> bytes;
    };
    static constexpr size_t JobBytes = 256 * 1024;  // Small pieces are gathered up to this in one job
    static constexpr size_t SpareJobs = 2;          // Emptied byte buffers kept for reuse

    void run();  // The hashing thread
    void push(Job job, std::unique_lock<std::mutex>& hold);

    mutable std::mutex lock;
    std::condition_variable wake;    // The thread: a job came, or the verifier ends
    std::condition_variable change;  // The caller: bytes were hashed, or a verdict came
    std::thread thread;
    bool stopping = false;
    uint64_t generation = 0;
    std::deque<Job> jobs;
    uint64_t queuedBytes = 0;  // In jobs, and in the one being hashed
    std::vector<std::vector<uint8_t>> spare;
    size_t ended = 0;  // Files ended whose verdicts are not yet taken
    std::deque<Result> results;

    // The thread's own: the file it hashes.
    bool fileOpen = false;
    FileExpectation expected;
    uint64_t tag = 0;
    uint64_t length = 0;
    QuickHasher quick;
    DigestHasher digest;
};
