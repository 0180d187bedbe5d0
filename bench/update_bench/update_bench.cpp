// update_bench: a generated release (a few large files and a thousand small ones, 1 GiB by
// default) served by vantor-server over loopback and fetched by a GameUpdater whose frames run
// at 60 fps on the recording backend, with the frame's idle time lent to GameUpdater::pumpUntil
// as the window's frame pacing does. Prints MiB/s, frames per second and the worst frame during
// the download, the times of the fresh folder's check and of the up-to-date check that follows
// with their frames, peak resident memory, and how much of a big file a run cut at 60 % of it
// (by a source that holds back what comes after) leaves to the next run.
// Memory: the peak above a launcher at rest before its first run, split (sampled each frame)
// into anonymous memory (the heap, the threads' stacks) and mapped files (the code and data of
// the libraries, some paged in only by a run's first use: the same at rest in a launcher that
// has run once), and what is resident at rest after each run (and of it anonymous), with the
// freed memory returned to the system as the launcher does when a run ends (and the longest time
// that took).
//
//   update_bench [--work DIR] [--mib N] [--small N] [--keep] [--continuous] [--inline]
// --continuous pumps without frames (no drawing, no sleeping): the transport's own ceiling.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "bench/bench_options.h"
#include "bench/bench_process.h"
#include "gfx/raylib.h"
#include "gfx/recording.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "tests/integration/update_server_process.h"
#include "tests/support/held_back_source.h"
#include "ui/theme.h"
#include "update/game_updater.h"

namespace {

constexpr double FrameSeconds = 1.0 / 60.0;
bool continuousPump = false;
bool inlineDownload = false;  // The download inside step and pumpUntil, as before the worker

// Involuntary context switches of this thread so far: the system took the processor away.
long preemptions() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

// The largest anonymous and file-backed resident memory seen at the frames sampled.
struct MemorySplit {
    bool sampling = false;
    long anonKiB = 0, fileKiB = 0;
    void sample() {
        if (!sampling) return;
        anonKiB = std::max(anonKiB, statusKiB("RssAnon:"));
        fileKiB = std::max(fileKiB, statusKiB("RssFile:") + statusKiB("RssShmem:"));
    }
} memorySplit;

struct FrameStats {
    int frames = 0;
    int slowFrames = 0;           // Frames whose work and pumping ended after their deadline
    int latePreempted = 0;        // ... of them, frames in which the system took the processor away
    int lateWork = 0;             // ... of the others, frames whose step and drawing alone passed it
    int latePump = 0;             // ... of the others, frames that went late while pumping
    double worstUnpreempted = 0;  // Longest late frame that was never preempted
    double worstFrame = 0;        // Longest frame from its start to the end of its work and pump
    double worstStep = 0;         // Longest GameUpdater::step
    double worstOverrun = 0;      // Longest time pumpUntil ran past its deadline
    double began = 0, ended = 0;
    double fps() const { return ended > began ? frames / (ended - began) : 0; }
};

// One 60 fps frame: step, draw the progress as the home page does, then lend the idle time.
void frame(GameUpdater& updater, double& nextDeadline, FrameStats& stats) {
    double start = MonotonicSeconds();
    long preemptedBefore = preemptions();
    if (continuousPump) {
        updater.step();
        updater.pumpUntil(start + FrameSeconds);
        ++stats.frames;
        return;
    }
    if (nextDeadline < start) nextDeadline = start;  // An overrun restarts the cadence
    double deadline = nextDeadline + FrameSeconds;
    BeginDrawing();
    ClearBackground(Color{10, 10, 12, 255});
    double stepStart = MonotonicSeconds();
    updater.step();
    double stepTime = MonotonicSeconds() - stepStart;
    float fraction = updater.downloadTotal() ? float(double(updater.bytesReceived()) / double(updater.downloadTotal()))
                                             : updater.checkProgress();
    DrawRectangle(180, 348, static_cast<int>(400 * fraction), 12, Color{200, 200, 200, 255});
    EndDrawing();
    memorySplit.sample();
    double workEnd = MonotonicSeconds();
    updater.pumpUntil(deadline);
    double end = MonotonicSeconds();
    if (end > deadline + 0.0005) {
        if (preemptions() != preemptedBefore)
            ++stats.latePreempted;
        else if (workEnd > deadline)
            ++stats.lateWork;
        else
            ++stats.latePump;
        if (preemptions() == preemptedBefore) stats.worstUnpreempted = std::max(stats.worstUnpreempted, end - start);
    }
    stats.worstStep = std::max(stats.worstStep, stepTime);
    stats.worstOverrun = std::max(stats.worstOverrun, end - deadline);
    stats.worstFrame = std::max(stats.worstFrame, end - start);
    if (end > deadline + 0.0005) ++stats.slowFrames;
    ++stats.frames;
    double left = deadline - MonotonicSeconds();
    if (left > 0) SleepMilliseconds(static_cast<int>(left * 1000));
    while (MonotonicSeconds() < deadline) {}
    nextDeadline = deadline;
}

// Returns the freed memory as the launcher does when a run ends (on its main thread, inside a
// frame), keeping the longest time it took.
double worstReturn = 0;
void returnMemory() {
    double start = MonotonicSeconds();
    ReturnFreeMemory();
    worstReturn = std::max(worstReturn, MonotonicSeconds() - start);
}

bool running(const GameUpdater& u) {
    return u.state() == UpdateState::Connecting || u.state() == UpdateState::Checking ||
           u.state() == UpdateState::Downloading;
}

void printFrames(const char* what, const FrameStats& s) {
    std::printf(
        "%s: %d frames, %.1f fps, worst frame %.2f ms (worst step %.2f ms, worst pump overrun %.2f ms), "
        "%d frames over 1/60 s (%d of them preempted by the system; of the rest %d late in step and drawing, "
        "%d late in the pump, the worst %.2f ms)\n",
        what, s.frames, s.fps(), s.worstFrame * 1000, s.worstStep * 1000, s.worstOverrun * 1000, s.slowFrames,
        s.latePreempted, s.lateWork, s.latePump, s.worstUnpreempted * 1000);
}

}  // namespace

int main(int argc, char** argv) {
    SetUpAllocator();  // As the launcher does
    std::filesystem::path work = std::filesystem::temp_directory_path() / "vantor-update-bench";
    uint64_t totalMiB = 1024;
    int smallFiles = 1000;
    bool keep = false;
    std::string workText;
    int exitCode = ParseBenchOptions(
        argc, argv, "update_bench",
        {{"--work", "DIR", AnyText(workText)},
         {"--mib", "N", WholeNumber<uint64_t>(totalMiB, 1, 1 << 20)},
         {"--small", "N", WholeNumber(smallFiles, 0, 100000)},
         {"--keep", "", SetFlag(keep)},
         {"--continuous", "", SetFlag(continuousPump)},
         {"--inline", "", SetFlag(inlineDownload)}},
        "  --work DIR     where the release, the server and the game folder live (default: a temporary folder)\n"
        "  --mib N        the release's size (default 1024)\n"
        "  --small N      of which small files of 16 KiB (default 1000)\n"
        "  --keep         reuses the release made in DIR before\n"
        "  --continuous   pumps without frames (no drawing, no sleeping): the transport's own ceiling\n"
        "  --inline       fetches inside step and the idle-time pump instead of on the updater's worker\n");
    if (exitCode >= 0) return exitCode;
    if (!workText.empty()) work = workText;

    std::filesystem::path source = work / "source", release = work / "release", game = work / "game";
    const uint64_t smallSize = 16 * 1024;
    const uint64_t total = totalMiB << 20;
    if (smallFiles * smallSize >= total) {
        std::fprintf(stderr, "update_bench: %d small files don't fit in %llu MiB\n", smallFiles,
                     (unsigned long long)totalMiB);
        return 2;
    }
    const uint64_t bigSize = (total - smallFiles * smallSize) / 3;
    if (!keep || !std::filesystem::exists(release / "signed-list.sig")) {
        std::filesystem::remove_all(work);
        std::printf("generating %llu MiB: 3 files of %.1f MiB and %d of 16 KiB\n", (unsigned long long)totalMiB,
                    bigSize / 1048576.0, smallFiles);
        for (int i = 0; i < 3; ++i)
            writeGenerated(source / "data" / ("pack" + std::to_string(i) + ".pak"), bigSize, i + 1);
        for (int i = 0; i < smallFiles; ++i)
            writeGenerated(
                source / "data" / "small" / (std::to_string(i / 100)) / ("item" + std::to_string(i) + ".dat"),
                smallSize, 100 + i);
        std::string err = publishRelease(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, source, release, "1.0 (bench)");
        if (!err.empty()) {
            std::fprintf(stderr, "%s\n", err.c_str());
            return 1;
        }
    }
    std::filesystem::remove_all(game);
    std::filesystem::remove_all(work / "server-data");

    ServerProcess server;
    std::string err = server.start(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, release, work / "server-data");
    if (!err.empty()) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }

    BeginRecording(WindowWidth, WindowHeight);
    GameUpdater updater;
    updater.backgroundDownload = !inlineDownload;
    double nextDeadline = MonotonicSeconds();
    for (int i = 0; i < 30; ++i) {  // Settle into an idle launcher before measuring memory
        FrameStats ignored;
        frame(updater, nextDeadline, ignored);
    }
    long idleKiB = statusKiB("VmRSS:");
    const long idleAnonKiB = statusKiB("RssAnon:"), idleFileKiB = statusKiB("RssFile:") + statusKiB("RssShmem:");
    resetPeakMemory();
    memorySplit.sampling = true;

    // Fresh folder: connect, list, signature, the check (one entry per frame), the download.
    FrameStats checking, downloading, ignoredFrames;
    updater.start("127.0.0.1", server.port, game.string() + "/", {}, {});
    double runStart = MonotonicSeconds();
    checking.began = runStart;
    double downloadStart = 0, checkStart = 0;
    while (running(updater)) {
        bool wasDownloading = updater.state() == UpdateState::Downloading;
        frame(updater, nextDeadline, wasDownloading ? downloading : checking);
        if (checkStart == 0 && updater.signatureChecked()) checkStart = MonotonicSeconds();
        if (!wasDownloading && updater.state() == UpdateState::Downloading) {
            downloadStart = MonotonicSeconds();
            checking.ended = downloadStart;
            downloading.began = downloadStart;
        }
    }
    double downloadEnd = MonotonicSeconds();
    downloading.ended = downloadEnd;
    if (updater.state() != UpdateState::ReadyToInstall) {
        std::fprintf(stderr, "the run ended in state %d: %s\n", int(updater.state()), updater.errorText().c_str());
        return 1;
    }
    long peakKiB = statusKiB("VmHWM:");
    memorySplit.sampling = false;
    double installStart = MonotonicSeconds();
    bool installed = updater.installStaged(10);
    double installTime = MonotonicSeconds() - installStart;
    if (!installed) {
        std::fprintf(stderr, "installation failed: %s\n", updater.errorText().c_str());
        return 1;
    }
    returnMemory();
    const long afterDownloadKiB = statusKiB("VmRSS:");
    const long afterDownloadAnonKiB = statusKiB("RssAnon:");

    double seconds = downloadEnd - downloadStart;
    double mib = updater.bytesReceived() / 1048576.0;
    std::printf("release: %zu files, %.1f MiB\n", updater.list().entries.size(), mib);
    std::printf("fresh folder: connect, list and check of %zu missing entries %.2f s (the check alone %.3f s)\n",
                updater.list().entries.size(), downloadStart - runStart, downloadStart - checkStart);
    printFrames("frames while connecting and checking the fresh folder", checking);
    std::printf("download and verification: %.1f MiB in %.2f s = %.1f MiB/s\n", mib, seconds, mib / seconds);
    printFrames("frames while downloading", downloading);
    std::printf("installation (renames): %.3f s\n", installTime);

    // Up to date: every installed file is hashed again, one entry per frame at most.
    FrameStats upToDate;
    updater.start("127.0.0.1", server.port, game.string() + "/", {}, {});
    upToDate.began = MonotonicSeconds();
    while (running(updater)) frame(updater, nextDeadline, upToDate);
    upToDate.ended = MonotonicSeconds();
    std::printf("up-to-date check: %.2f s, ended in state %d%s%s\n", upToDate.ended - upToDate.began,
                int(updater.state()), updater.errorText().empty() ? "" : ": ", updater.errorText().c_str());
    printFrames("frames while checking", upToDate);
    long finalPeakKiB = statusKiB("VmHWM:");
    returnMemory();
    const long afterCheckKiB = statusKiB("VmRSS:");
    const long afterCheckAnonKiB = statusKiB("RssAnon:");

    // Resume: the first big file is fetched again from a source that holds back everything after
    // 60 % of it, so the cut falls at that point however fast the download runs; the run is cut
    // there and a new one, from the server as it is, goes on.
    std::string cutName = "data/pack0.pak";
    std::filesystem::remove(game / cutName);
    const uint64_t budget = bigSize * 6 / 10;
    SourceOpener plainSource = updater.openSource;
    holdBackAfter(updater, budget);
    updater.start("127.0.0.1", server.port, game.string() + "/", {}, {});
    // Everything the source let through is written (the piece it held back is at most a chunk).
    const double cutGiveUp = MonotonicSeconds() + 60;
    while (running(updater) && updater.bytesReceived() + MaxChunkBytes < budget && MonotonicSeconds() < cutGiveUp)
        frame(updater, nextDeadline, ignoredFrames);
    for (int i = 0; i < 10; ++i) frame(updater, nextDeadline, ignoredFrames);  // What was on its way lands too
    uint64_t cutAt = updater.bytesReceived();
    updater.openSource = plainSource;
    updater.start("127.0.0.1", server.port, game.string() + "/", {}, {});  // Abandons the run, as a restart would
    double resumeStart = MonotonicSeconds();
    while (running(updater)) frame(updater, nextDeadline, ignoredFrames);
    double resumeTime = MonotonicSeconds() - resumeStart;
    if (updater.state() != UpdateState::ReadyToInstall || !updater.installStaged(10)) {
        std::fprintf(stderr, "the resumed run ended in state %d: %s\n", int(updater.state()),
                     updater.errorText().c_str());
        return 1;
    }
    returnMemory();
    const long afterResumeKiB = statusKiB("VmRSS:");
    const long afterResumeAnonKiB = statusKiB("RssAnon:");
    std::printf(
        "resume: %s (%.1f MiB) cut after %.1f MiB; the next run asked for %.1f MiB = %.1f %% of the file, done and "
        "verified in %.2f s\n",
        cutName.c_str(), bigSize / 1048576.0, cutAt / 1048576.0, updater.bytesReceived() / 1048576.0,
        100.0 * double(updater.bytesReceived()) / double(bigSize), resumeTime);
    std::printf(
        "memory: idle %.1f MiB, peak during the download %.1f MiB (+%.1f MiB), peak overall %.1f MiB (+%.1f MiB)\n",
        idleKiB / 1024.0, peakKiB / 1024.0, (peakKiB - idleKiB) / 1024.0, finalPeakKiB / 1024.0,
        (finalPeakKiB - idleKiB) / 1024.0);
    std::printf(
        "memory during the download, sampled each frame: anonymous %+.1f MiB (heap, stacks), mapped files %+.1f MiB "
        "(library code and data paged in)\n",
        (memorySplit.anonKiB - idleAnonKiB) / 1024.0, (memorySplit.fileKiB - idleFileKiB) / 1024.0);
    std::printf(
        "memory at rest, freed memory returned: before the first run %.1f MiB, after the download %.1f MiB (%+.1f), "
        "after the up-to-date check %.1f MiB (%+.1f), after the resumed run %.1f MiB (%+.1f)\n",
        idleKiB / 1024.0, afterDownloadKiB / 1024.0, (afterDownloadKiB - idleKiB) / 1024.0, afterCheckKiB / 1024.0,
        (afterCheckKiB - idleKiB) / 1024.0, afterResumeKiB / 1024.0, (afterResumeKiB - idleKiB) / 1024.0);
    std::printf("  of it anonymous (the rest is library code the runs paged in): %+.1f, %+.1f, %+.1f MiB\n",
                (afterDownloadAnonKiB - idleAnonKiB) / 1024.0, (afterCheckAnonKiB - idleAnonKiB) / 1024.0,
                (afterResumeAnonKiB - idleAnonKiB) / 1024.0);
    std::printf("returning the freed memory took %.2f ms at most\n", worstReturn * 1000);
    EndRecording();
    server.stop();
    if (!keep) std::filesystem::remove_all(work);
    return 0;
}
