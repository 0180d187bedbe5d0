// The tests' way into a GameUpdater: a run put in a later stage without a server, its inner
// steps called one at a time, and the run's figures read and arranged. States change through moveTo.
#pragma once

#include <string>
#include <utility>

#include "update/game_updater.h"

class GameUpdaterTestAccess {
public:
    using Run = GameUpdater::Run;

    explicit GameUpdaterTestAccess(GameUpdater& updater) : updater(updater) {}

    // Moves the updater to state s, as the run does on the way there (entering 4, 5 or 6 ends it).
    void enter(UpdateState s) { updater.moveTo(s); }
    // The run's fields, to arrange what a stage starts from or to read its cursor.
    Run& run() { return updater.run; }

    // A run in state 2 with list and signed lines already verified, as if both had come from a
    // server (no connection is made; nothing it sends goes anywhere).
    void beginCheckedRun(const std::string& folder, SignedFileList list, std::vector<SignedEntry> signedEntries) {
        updater.checkJob.clear();
        updater.partFile.discard();
        updater.run = Run{};
        updater.run.folder = folder;
        updater.run.list = std::move(list);
        updater.run.signedEntries = std::move(signedEntries);
        updater.run.signatureChecked = true;
        updater.run.startedAt = updater.run.lastActivity = updater.clock->now();
        updater.moveTo(UpdateState::Checking);
    }

    // What the shell shows of a run: the newest version and the failure text.
    void showVersion(std::string version) { updater.run.list.version = std::move(version); }
    void showError(std::string text) { updater.run.errorText = std::move(text); }

    // The inner steps, each as step would call it.
    void checkNextEntry() { updater.checkNextEntry(); }
    void beginDownload() { updater.beginDownload(); }
    void receiveChunk(const FileChunk& chunk) { updater.receiveChunk(chunk); }
    NetHost& net() { return updater.net; }

private:
    GameUpdater& updater;
};
