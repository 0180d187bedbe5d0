// delta_bench: updates by chunks against whole files, from vantor-server over loopback, each
// case run both ways in one sitting (whole files: the launcher treats the server as one that
// serves no objects, as a server from before chunks, and asks for the files). Prints for each what the launcher received
// (every update message, chunk lists included; not ENet's own headers), the time, and the peak
// resident memory above what the process held as the run began:
//   patch        a 64 MiB file and ten of 100 KiB; then 1 MiB changed in the middle of the big
//                file and one small file replaced (1.10 MiB changed); by chunks from the server,
//                by chunks from nginx as the release's mirror (bodies of its answers counted,
//                not their headers), and whole
//   compressible 24 MiB of text-like and mesh-like data, first install, against zstd -3 of the files
//   first        a first install of 256 MiB of incompressible data
//   folder       10,000 files with 2 changed: the check and plan, and the update
//
//   delta_bench [--work DIR] [--case NAME]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <zstd.h>

#include "bench/bench_options.h"
#include "bench/bench_process.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "tests/integration/update_server_process.h"
#include "tests/support/forwarding_source.h"
#include "tests/support/nginx_server.h"
#include "update/game_updater.h"
#include "update/mirror_source.h"
#include "update/server_source.h"

namespace fs = std::filesystem;

namespace {

// The game server, counting what its messages bring in; with whole, taken for a server that
// serves no objects.
class CountingSource final : public ForwardingSource {
public:
    CountingSource(std::unique_ptr<UpdateSource> inner, uint64_t& counted, bool whole)
        : ForwardingSource(std::move(inner)), counted(counted), whole(whole) {}
    ~CountingSource() override { counted += inner->bytesTaken(); }
    bool servesObjects() const override { return !whole && inner->servesObjects(); }

private:
    uint64_t& counted;
    bool whole;
};

struct RunFigures {
    bool ok = false;
    uint64_t received = 0;    // Message bytes taken from the server
    double seconds = 0;       // Start to staged
    double checkSeconds = 0;  // Start to the download's beginning (connect, list, check, plan)
    long startKiB = 0;        // Resident memory as the run starts
    long peakKiB = 0;         // Peak resident memory during the run
};

// One run of the updater on game from the server, installed; pumps without frames.
RunFigures RunUpdate(uint16_t port, const fs::path& game, bool whole, bool mirrored) {
    RunFigures figures;
    {
        GameUpdater updater;
        updater.openSource = [&figures, whole, mirrored](const std::string& host,
                                                         uint16_t p) -> std::unique_ptr<UpdateSource> {
            std::unique_ptr<UpdateSource> inner =
                mirrored ? openMirroredServerSource(host, p) : openServerSource(host, p);
            if (!inner) return nullptr;
            return std::make_unique<CountingSource>(std::move(inner), figures.received, whole);
        };
        resetPeakMemory();
        figures.startKiB = statusKiB("VmRSS:");
        double start = MonotonicSeconds();
        updater.start("127.0.0.1", port, game.string() + "/", {}, {});
        while (updater.state() < UpdateState::ReadyToInstall) {
            updater.step();
            updater.pumpFor(0.005);
            if (figures.checkSeconds == 0 && updater.state() == UpdateState::Downloading)
                figures.checkSeconds = MonotonicSeconds() - start;
        }
        figures.seconds = MonotonicSeconds() - start;
        figures.peakKiB = statusKiB("VmHWM:");
        if (figures.checkSeconds == 0) figures.checkSeconds = figures.seconds;
        if (updater.state() == UpdateState::ReadyToInstall && updater.installStaged(30)) figures.ok = true;
        if (!figures.ok) std::fprintf(stderr, "the run failed: %s\n", updater.errorText().c_str());
    }  // Gone with the updater, the run's source is closed (its worker may close it after the run): its bytes are counted
    return figures;
}

struct Bench {
    fs::path work;
    std::string mirrorUrl;  // When set, runs by chunks take their objects from this nginx

    // Publishes source into the release and serves it; runs the update by chunks, or (whole) by
    // files, and gives the figures.
    RunFigures serveAndRun(const fs::path& source, const std::string& version, bool whole, const fs::path& game,
                           const std::function<void()>& prepare = {}) {
        const bool mirrored = !whole && !mirrorUrl.empty();
        fs::path release = work / (whole ? "release-whole" : mirrored ? "release-mirror" : "release-chunks");
        std::vector<std::string> mirrors;
        if (mirrored) mirrors.push_back(mirrorUrl + "/release-mirror");
        std::string err = publishRelease(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, source, release, version, mirrors);
        if (!err.empty()) {
            std::fprintf(stderr, "%s\n", err.c_str());
            return {};
        }
        ServerProcess server;
        err = server.start(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, release, work / "server-data");
        if (!err.empty()) {
            std::fprintf(stderr, "%s\n", err.c_str());
            return {};
        }
        if (prepare) prepare();
        RunFigures figures = RunUpdate(server.port, game, whole, mirrored);
        server.stop();
        return figures;
    }
};

double MiB(uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

void PrintRun(const char* what, const RunFigures& f) {
    std::printf("  %-13s received %8.2f MiB in %6.2f s (check and plan %.2f s), peak memory +%.1f MiB%s\n", what,
                MiB(f.received), f.seconds, f.checkSeconds, (f.peakKiB - f.startKiB) / 1024.0, f.ok ? "" : "  FAILED");
}

// Text-like (log lines) or mesh-like (vertex records) bytes, made from seed.
void WriteCompressible(const fs::path& path, uint64_t size, uint32_t seed, bool mesh) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::mt19937 rng(seed);
    static const char* words[] = {"player", "joined", "the", "lobby", "match", "started", "score", "level",
                                  "item",   "picked", "up",  "at",    "zone",  "north",   "south", "east"};
    uint64_t written = 0;
    std::string line;
    while (written < size) {
        line.clear();
        if (mesh) {
            char buf[128];
            float x = static_cast<float>(rng() % 10000) / 100.0f, y = static_cast<float>(rng() % 10000) / 100.0f;
            std::snprintf(buf, sizeof buf, "v %.2f %.2f %.2f\nvn 0.000 %.3f 1.000\n", x, y, x * 0.5f, y / 100.0f);
            line = buf;
        } else {
            line = "2026-12-31T23:" + std::to_string(rng() % 60) + ":" + std::to_string(rng() % 60) + " ";
            for (int i = 0; i < 8; ++i) line += std::string(words[rng() % 16]) + " ";
            line += std::to_string(rng() % 100000) + "\n";
        }
        out << line;
        written += line.size();
    }
}

// The size zstd -3 gives a file (one frame of the whole file, as the command line writes it).
uint64_t Zstd3Size(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<char> out(ZSTD_compressBound(bytes.size()));
    size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
    return ZSTD_isError(n) ? bytes.size() : n;
}

void CopyTree(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

}  // namespace

int main(int argc, char** argv) {
    SetUpAllocator();  // As the launcher does
    std::string workText, only;
    int exitCode = ParseBenchOptions(
        argc, argv, "delta_bench", {{"--work", "DIR", AnyText(workText)}, {"--case", "NAME", AnyText(only)}},
        "  --work DIR     where the releases, the server and the game folders live (default: a temporary folder)\n"
        "  --case NAME    only this case: patch, compressible, first or folder\n");
    if (exitCode >= 0) return exitCode;
    Bench bench;
    bench.work = workText.empty() ? fs::temp_directory_path() / "vantor-delta-bench" : fs::path(workText);
    fs::remove_all(bench.work);
    fs::create_directories(bench.work);
    auto wanted = [&](const char* name) { return only.empty() || only == name; };
    const fs::path& w = bench.work;

    if (wanted("patch")) {
        fs::path v1 = w / "patch-v1", v2 = w / "patch-v2";
        writeGenerated(v1 / "data/big.pak", 64ull << 20, 1);
        for (int i = 0; i < 10; ++i)
            writeGenerated(v1 / ("data/small" + std::to_string(i) + ".dat"), 100 << 10, 10 + i);
        CopyTree(v1, v2);
        {
            // 1 MiB changed in the middle of the big file, one small file replaced.
            std::fstream big(v2 / "data/big.pak", std::ios::binary | std::ios::in | std::ios::out);
            std::vector<char> changed(1 << 20);
            std::mt19937 rng(99);
            for (char& c : changed) c = static_cast<char>(rng());
            big.seekp(32ll << 20);
            big.write(changed.data(), static_cast<std::streamsize>(changed.size()));
        }
        writeGenerated(v2 / "data/small3.dat", 100 << 10, 77);
        const uint64_t changedBytes = (1ull << 20) + (100 << 10);
        std::printf("patch: 64 MiB + 10 x 100 KiB, then %.2f MiB changed\n", MiB(changedBytes));
        // The release folders are served by nginx too, for the runs from a mirror.
        NginxServer nginx;
        std::string nginxError = nginx.start(w.string(), (w / "nginx").string());
        for (int way = 0; way < 3; ++way) {
            const bool whole = way == 2;
            if (way == 1 && !nginxError.empty()) {
                std::printf(" chunks from a mirror: not run (%s)\n", nginxError.c_str());
                continue;
            }
            bench.mirrorUrl = way == 1 ? nginx.url() : "";
            fs::path game = w / "patch-game";
            RunFigures first = bench.serveAndRun(v1, "1", whole, game);
            RunFigures patch = bench.serveAndRun(v2, "2", whole, game);
            const char* how = whole ? "whole files" : way == 1 ? "chunks from an nginx mirror" : "chunks";
            std::printf(" %s:\n", how);
            PrintRun("first install", first);
            PrintRun("patch", patch);
            std::printf("  patch received / changed bytes: %.2fx\n",
                        static_cast<double>(patch.received) / static_cast<double>(changedBytes));
            if (way == 1) {
                std::ifstream log(w / "nginx" / "logs" / "access.log");
                std::string line;
                int lines = 0;
                while (std::getline(log, line)) ++lines;
                std::printf("  nginx answered %d requests in both runs\n", lines);
            }
            fs::remove_all(game);
            fs::remove_all(w / "release-whole");
            fs::remove_all(w / "release-chunks");
            fs::remove_all(w / "release-mirror");
        }
        bench.mirrorUrl.clear();
    }

    if (wanted("compressible")) {
        fs::path src = w / "compressible";
        WriteCompressible(src / "logs/server.log", 12ull << 20, 1, false);
        WriteCompressible(src / "models/level.obj", 12ull << 20, 2, true);
        uint64_t zstd = Zstd3Size(src / "logs/server.log") + Zstd3Size(src / "models/level.obj");
        std::printf("compressible: 24 MiB of text-like and mesh-like data, zstd -3 of the files %.2f MiB\n", MiB(zstd));
        for (bool whole : {false, true}) {
            fs::path game = w / "compressible-game";
            RunFigures run = bench.serveAndRun(src, "1", whole, game);
            PrintRun(whole ? "whole files" : "chunks", run);
            std::printf("  received / zstd -3: %.2fx\n", static_cast<double>(run.received) / static_cast<double>(zstd));
            fs::remove_all(game);
        }
    }

    if (wanted("first")) {
        fs::path src = w / "first";
        writeGenerated(src / "data/pack.pak", 256ull << 20, 5);
        std::printf("first install: 256 MiB incompressible, two turns each\n");
        for (int turn = 0; turn < 2; ++turn) {
            for (bool whole : {false, true}) {
                fs::path game = w / "first-game";
                RunFigures run = bench.serveAndRun(src, "1", whole, game);
                PrintRun(whole ? "whole files" : "chunks", run);
                std::printf("  %.1f MiB/s of the release\n", 256.0 / run.seconds);
                fs::remove_all(game);
            }
        }
    }

    if (wanted("folder")) {
        fs::path v1 = w / "folder-v1", v2 = w / "folder-v2";
        for (int i = 0; i < 10000; ++i)
            writeGenerated(v1 / ("f" + std::to_string(i / 100)) / ("item" + std::to_string(i) + ".dat"), 4096,
                           1000 + i);
        CopyTree(v1, v2);
        writeGenerated(v2 / "f3/item300.dat", 4096, 1);
        writeGenerated(v2 / "f77/item7700.dat", 4096, 2);
        std::printf("folder: 10,000 files of 4 KiB, then 2 changed\n");
        for (bool whole : {false, true}) {
            fs::path game = w / "folder-game";
            bench.serveAndRun(v1, "1", whole, game);
            RunFigures patch = bench.serveAndRun(v2, "2", whole, game);
            PrintRun(whole ? "whole files" : "chunks", patch);
            fs::remove_all(game);
        }
    }
    fs::remove_all(bench.work);
    return 0;
}
