// The shell tests' way of showing a GameUpdater in a given state: the state entered as a run
// enters it, and the figures and failure the shell reads of a run put in place. The updater's
// own tests drive runs through a scripted source instead (scripted_source.h).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "update/game_updater.h"

class GameUpdaterTestAccess {
public:
    explicit GameUpdaterTestAccess(GameUpdater& updater) : updater(updater) {}

    // Moves the updater to state s, as the run does on the way there (entering 4, 5 or 6 ends it).
    void enter(UpdateState s) {
        std::lock_guard<std::mutex> hold(updater.runLock);
        updater.moveTo(s);
    }

    // What the shell shows of a run: the newest version, the failure, the check's and the
    // download's progress.
    void showVersion(std::string version) {
        std::lock_guard<std::mutex> hold(updater.runLock);
        updater.release.list.version = std::move(version);
    }
    void showFailure(UpdateFailure reason, std::string subject = {}) {
        std::lock_guard<std::mutex> hold(updater.runLock);
        updater.setError(UpdateError{reason, std::move(subject)});
    }
    void showCheck(uint64_t checked, size_t entries) {
        std::lock_guard<std::mutex> hold(updater.runLock);
        updater.release.list.entries.resize(entries);
        updater.check.nextCheck = checked;
    }
    void showDownload(uint64_t received, uint64_t total) {
        std::lock_guard<std::mutex> hold(updater.runLock);
        updater.fetcher.bytesReceived = received;
        updater.fetcher.downloadTotal = total;
    }
    // A download that has been coming at bytesPerSecond for the last ten seconds.
    void showSpeed(double bytesPerSecond) {
        std::lock_guard<std::mutex> hold(updater.runLock);
        updater.rate.reset();
        updater.rate.sample(0, 0);
        updater.rate.sample(10, static_cast<uint64_t>(bytesPerSecond * 10));
    }
    // The run's folder and list filter, as start would take them.
    void useFolder(std::string folder) {
        std::lock_guard<std::mutex> hold(updater.runLock);
        updater.run.folder = std::move(folder);
    }
    void useOnlyNames(std::vector<std::string> names) {
        std::lock_guard<std::mutex> hold(updater.runLock);
        updater.run.onlyNames = std::move(names);
    }
    // Called on the verifier's thread each time a verdict is in, before the word to the worker:
    // a test may hold the verifier there, so that the next verdicts come when it says. Set
    // before the first run.
    void afterEachVerdict(std::function<void()> hook) {
        std::lock_guard<std::mutex> hold(updater.runLock);
        updater.fetcher.onVerdicts([&updater = updater, hook = std::move(hook)] {
            hook();
            updater.wakeWorker();
        });
    }

private:
    GameUpdater& updater;
};
