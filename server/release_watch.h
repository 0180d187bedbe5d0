// Live publishing: the release a running server serves, and the watcher that replaces it. The
// folder's list files are looked at every second (and at once on SIGHUP); a new release is
// loaded and checked whole beside the one served, then takes its place in one step. A release
// that fails to load is refused with a log line and the old one stays served.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/served_release.h"

struct GameServer;

inline constexpr std::chrono::milliseconds ReleasePollInterval{1000};  // How often the folder is looked at
inline constexpr std::chrono::milliseconds ReloadSignalCheck{100};     // How soon a SIGHUP is seen

// The served release and its watcher's memory. `current` is read under `mutex` by the network
// threads (a list request takes a reference and keeps it); only the watcher (or a start) writes it.
struct ReleaseWatch {
    std::mutex mutex;
    std::shared_ptr<const ServedRelease> current;  // Under mutex
    std::string publicKeyHex;                      // The update-signing key releases must be signed with
    std::atomic<bool>* reloadAsked = nullptr;      // Set by SIGHUP (main); the watcher clears it
    std::mutex loading;        // Held through a reload: one at a time, and the stamps below under it
    std::string servedStamp;   // The folder's stamp when `current` was loaded
    std::string refusedStamp;  // The stamp of the last refused release: not tried again until it changes
    std::thread thread;
    std::condition_variable wake;         // Under mutex; only stopping wakes it early
    bool stopping = false;                // Under mutex
    std::atomic<bool> cancelLoad{false};  // Set by StopReleaseWatch: a load under way gives up
};

// The release served now (never null once the server started).
std::shared_ptr<const ServedRelease> CurrentRelease(GameServer& server);

// Loads the release folder for the start: the first release, or an error sentence.
std::string LoadFirstRelease(GameServer& server);

// Looks at the release folder and, when it holds another release than the one served (or when
// `asked`, whatever the folder's stamp says), loads it, checks it and serves it: the log says
// "release N loaded". A release that fails to load, or whose sequence is not above the served
// one's, is refused with a log line naming why. Called by the watcher; tests call it directly.
void ReloadRelease(GameServer& server, bool asked);

// Starts and stops the watcher thread (StopReleaseWatch is idempotent).
void StartReleaseWatch(GameServer& server);
void StopReleaseWatch(GameServer& server);
