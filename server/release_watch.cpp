// The release watcher: a stamp of the folder's three list files (size and time of each), compared
// every second; a changed stamp or a SIGHUP loads the release on this thread, off the network
// threads, and a release that checks out replaces the served one under the lock.
#include "server/release_watch.h"

#include "server/game_server.h"
#include "server/server_log.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// What changes when a release is published: the list files' sizes and modification times. Empty
// when the folder holds no list.
std::string FolderStamp(const std::string& folder) {
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    std::string stamp;
    for (const char* name : {ReleaseListName, ReleaseSignedTextName, ReleaseSignatureName}) {
        std::error_code ec;
        uint64_t size = fs::file_size(base + name, ec);
        if (ec) return "";
        auto time = fs::last_write_time(base + name, ec);
        if (ec) return "";
        stamp += std::to_string(size) + ":" + std::to_string(time.time_since_epoch().count()) + " ";
    }
    return stamp;
}

void Serve(GameServer& s, std::shared_ptr<const ServedRelease> release, const std::string& stamp) {
    const uint64_t sequence = release->sequence;
    s.metrics.releaseLoaded(sequence, release->entries().size());
    {
        std::lock_guard<std::mutex> lock(s.releaseWatch.mutex);
        s.releaseWatch.current = std::move(release);
    }
    s.releaseWatch.servedStamp = stamp;
    s.releaseWatch.refusedStamp.clear();
    ServerLog("release " + std::to_string(sequence) + " loaded");
}

}  // namespace

std::shared_ptr<const ServedRelease> CurrentRelease(GameServer& s) {
    std::lock_guard<std::mutex> lock(s.releaseWatch.mutex);
    return s.releaseWatch.current;
}

std::string LoadFirstRelease(GameServer& s) {
    std::lock_guard<std::mutex> one(s.releaseWatch.loading);
    const std::string stamp = FolderStamp(s.config.releaseFolder);
    std::shared_ptr<const ServedRelease> release;
    std::string err = LoadServedRelease(s.config.releaseFolder, s.releaseWatch.publicKeyHex, {}, release);
    if (!err.empty()) return "The release in " + s.config.releaseFolder + " can't be served: " + err;
    Serve(s, std::move(release), stamp);
    return "";
}

void ReloadRelease(GameServer& s, bool asked) {
    ReleaseWatch& w = s.releaseWatch;
    std::lock_guard<std::mutex> one(w.loading);
    const std::string& folder = s.config.releaseFolder;
    const std::string stamp = FolderStamp(folder);
    if (!asked && (stamp == w.servedStamp || stamp == w.refusedStamp)) return;
    std::shared_ptr<const ServedRelease> served = CurrentRelease(s);
    const std::string still = "; still serving release " + std::to_string(served->sequence);
    std::shared_ptr<const ServedRelease> release;
    std::string err = LoadServedRelease(folder, w.publicKeyHex, {}, release, &w.cancelLoad);
    if (w.cancelLoad) return;  // the server is stopping
    // The folder changed while it was read (a publish in progress): look again at the next turn
    // rather than refuse a mix of two releases.
    if (FolderStamp(folder) != stamp) return;
    w.refusedStamp = stamp;
    if (!err.empty()) {
        ServerLog("the release in " + folder + " was refused: " + err + still);
        return;
    }
    if (release->sequence == served->sequence && release->release.signedText == served->release.signedText &&
        release->release.signature == served->release.signature) {
        w.servedStamp = stamp;
        w.refusedStamp.clear();
        if (asked) ServerLog("release " + std::to_string(served->sequence) + " is already served");
        return;
    }
    // Launchers that installed the served release refuse any release that does not count above it.
    if (release->sequence <= served->sequence) {
        ServerLog("the release in " + folder + " was refused: its sequence " + std::to_string(release->sequence) +
                  " is not above " + std::to_string(served->sequence) +
                  ", so launchers that installed the served release would refuse it" + still);
        return;
    }
    Serve(s, std::move(release), stamp);
}

void StartReleaseWatch(GameServer& s) {
    ReleaseWatch& w = s.releaseWatch;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.stopping = false;
    }
    w.cancelLoad = false;
    w.thread = std::thread([&s, &w] {
        auto nextLook = std::chrono::steady_clock::now() + ReleasePollInterval;
        std::unique_lock<std::mutex> lock(w.mutex);
        while (!w.stopping) {
            w.wake.wait_for(lock, ReloadSignalCheck);
            if (w.stopping) break;
            const bool asked = w.reloadAsked && w.reloadAsked->exchange(false);
            if (!asked && std::chrono::steady_clock::now() < nextLook) continue;
            lock.unlock();
            if (asked) ServerLog("reloading the release (SIGHUP)");
            ReloadRelease(s, asked);
            nextLook = std::chrono::steady_clock::now() + ReleasePollInterval;
            lock.lock();
        }
    });
}

void StopReleaseWatch(GameServer& s) {
    ReleaseWatch& w = s.releaseWatch;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.stopping = true;
    }
    w.cancelLoad = true;  // a release of many gigabytes takes a while to hash; a stop does not wait
    w.wake.notify_all();
    if (w.thread.joinable()) w.thread.join();
}
