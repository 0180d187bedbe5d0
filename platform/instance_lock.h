// One launcher per game folder. The first launcher on a folder takes a lock in it and keeps it
// while it runs; the system drops the lock with the process, so a launcher that crashed never
// blocks the next one. A later launcher finds the lock taken, asks the holder's window to come to
// the front and ends. Linux: an flock on "launcher.lock" and a FIFO "launcher.fifo" beside it,
// through which later launchers knock. Windows: "launcher.lock" opened for writing by the holder
// alone, holding the holder's window and process id, whose window a later launcher brings to the
// front itself (Windows lets the program the player just started hand the foreground on).
#pragma once

#include <memory>
#include <string>

inline constexpr const char* InstanceLockFileName = "launcher.lock";

class InstanceLock {
public:
    enum class Result {
        Acquired,       // this launcher is the folder's one
        HeldByAnother,  // another launcher holds the folder (after waiting as asked)
        Unavailable,    // no lock can be made there (a read-only folder): run without one
    };

    InstanceLock();
    ~InstanceLock();  // lets go of the lock
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock of `folder` (ending in a separator; created when missing), waiting up to
    // `waitSeconds` for a holder to let go (a launcher that restarts itself waits for the one
    // that started it to end).
    Result acquire(const std::string& folder, double waitSeconds);

    // The holder's window (the native handle) that later launchers bring to the front.
    void publishWindow(void* windowHandle);

    // For the holder: true when a later launcher asked for the window since the last call.
    bool frontRequested();

private:
    struct State;
    std::unique_ptr<State> state;
};

// For a launcher that found `folder` held: asks the holder to bring its window to the front,
// waiting up to `waitSeconds` for a holder that has only just started to be ready. True when
// the request was delivered.
bool AskInstanceToComeForward(const std::string& folder, double waitSeconds);
