// The wake-up word: a flag and a condition variable behind a lock of their own.
#include "update/wake_signal.h"

void WakeSignal::notify() {
    {
        std::lock_guard<std::mutex> hold(lock);
        word = true;
    }
    given.notify_one();
}

void WakeSignal::clear() {
    std::lock_guard<std::mutex> hold(lock);
    word = false;
}

void WakeSignal::wait() {
    std::unique_lock<std::mutex> hold(lock);
    given.wait(hold, [this] { return word; });
    word = false;
}

bool WakeSignal::waitFor(std::chrono::microseconds timeout) {
    std::unique_lock<std::mutex> hold(lock);
    if (!given.wait_for(hold, timeout, [this] { return word; })) return false;
    word = false;
    return true;
}
