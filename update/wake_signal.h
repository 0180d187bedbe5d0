// A word one thread gives another that sleeps until it comes: the download's worker waits on
// it for the transport's events, the verifier's verdicts and the shell's turns. A word given
// while nobody waits is kept for the next wait, so it is never missed, and the giver holds the
// signal's own lock only for the moment it takes to set the word: it never waits for the one
// who sleeps, nor for any lock of theirs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class WakeSignal {
public:
    // Gives the word: the next wait (or the one under way) returns. Safe from any thread.
    void notify();
    // Takes back a word given before now: what it announced is about to be looked at anyway.
    void clear();
    // Sleeps until the word is given, or was given since it was last taken, then takes it.
    void wait();
    // The same, or until timeout has passed (false).
    bool waitFor(std::chrono::microseconds timeout);

private:
    std::mutex lock;
    std::condition_variable given;
    bool word = false;  // Under lock
};
