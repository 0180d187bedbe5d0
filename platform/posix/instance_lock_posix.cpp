// One launcher per game folder on POSIX: flock on the lock file, and a FIFO beside it on which
// the holder hears later launchers knock.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace {
constexpr const char* FifoName = "launcher.fifo";
constexpr auto RetryPause = std::chrono::milliseconds(50);

std::chrono::steady_clock::time_point DeadlineAfter(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// The FIFO at `path`, made afresh when something else stands there; opened for reading without
// blocking (a read finds nothing, or the end, while nobody knocks).
int OpenFifo(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && !S_ISFIFO(info.st_mode)) unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return -1;
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}
}  // namespace

struct InstanceLock::State {
    int lock = -1;
    int fifo = -1;
};

InstanceLock::InstanceLock() : state(std::make_unique<State>()) {}

InstanceLock::~InstanceLock() {
    if (state->fifo >= 0) close(state->fifo);
    if (state->lock >= 0) close(state->lock);  // the lock goes with the last descriptor
}

InstanceLock::Result InstanceLock::acquire(const std::string& folder, double waitSeconds) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::string lockPath = folder + InstanceLockFileName;
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Result::Unavailable;
    const auto deadline = DeadlineAfter(waitSeconds);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            const bool held = errno == EWOULDBLOCK;
            close(fd);
            return held ? Result::HeldByAnother : Result::Unavailable;
        }
        std::this_thread::sleep_for(RetryPause);
    }
    state->lock = fd;
    state->fifo = OpenFifo(folder + FifoName);  // without it the holder runs on, unreachable
    return Result::Acquired;
}

void InstanceLock::publishWindow(void*) {}  // the holder raises its own window when knocked

bool InstanceLock::frontRequested() {
    if (state->fifo < 0) return false;
    bool knocked = false;
    char buffer[64];
    while (read(state->fifo, buffer, sizeof buffer) > 0) knocked = true;
    return knocked;
}

bool AskInstanceToComeForward(const std::string& folder, double waitSeconds) {
    const std::string path = folder + FifoName;
    const auto deadline = DeadlineAfter(waitSeconds);
    for (;;) {
        struct stat info {};
        // Only a FIFO: opening a file that stands there by mistake must not block or write to it.
        if (lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
            // Fails with ENXIO while no holder reads it yet.
            int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                // A holder that ends just now would raise SIGPIPE, which would end this launcher
                // with it: the signal is held back and taken away here instead.
                sigset_t pipeSignal, previous;
                sigemptyset(&pipeSignal);
                sigaddset(&pipeSignal, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
                const bool sent = write(fd, "front\n", 6) == 6;
                if (!sent && errno == EPIPE) {
                    const timespec noWait{};
                    sigtimedwait(&pipeSignal, nullptr, &noWait);
                }
                pthread_sigmask(SIG_SETMASK, &previous, nullptr);
                close(fd);
                return sent;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(RetryPause);
    }
}
