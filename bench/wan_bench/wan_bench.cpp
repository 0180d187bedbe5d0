// wan_bench: the launcher's download over a WAN path (two network namespaces joined by
// wan-forwarder at 1 Gbit/s) against a plain HTTP download of the same bytes over the same path
// (curl from nginx), for round trips of 0, 20, 50 and 150 ms and 50 ms with 1 % loss; for one
// big file and for many small ones; and the launcher again with that nginx as the release's
// mirror (the list from vantor-server, the objects from nginx). Needs root; says why and stops
// without it.
//
//   wan_bench [--work DIR] [--mib N] [--small N] [--cap SECONDS] [--paths LIST] [--keep]
// --paths picks round trips by name (0,20,50,150,50-loss); a download still running after --cap
// seconds is cut there and its figure is taken from what it had (marked "*").
// vantor-server, vantor-release and wan-forwarder are taken from the folder this program is in,
// so a copy of an older build's bin/ runs the older server against the same path.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bench_options.h"
#include "bench/bench_process.h"
#include "platform/clock.h"
#include "tests/integration/update_server_process.h"
#include "tests/support/nginx_server.h"
#include "tests/support/wan_link.h"
#include "update/game_updater.h"

namespace {

struct NamedPath {
    std::string name;
    WanPath path;
};

std::string smallName(int i) { return "data/small/" + std::to_string(i / 100) + "/item" + std::to_string(i) + ".dat"; }

// What one download gave: its time, its bytes, and whether it was cut at the cap.
struct Result {
    double seconds = 0;
    uint64_t bytes = 0;
    uint64_t wanted = 0;
    bool cut = false;
    bool failed = false;
    double mibPerSecond() const { return seconds > 0 ? bytes / 1048576.0 / seconds : 0; }
    // The time the whole download would take at the rate it had.
    double fullSeconds() const { return bytes > 0 ? seconds * double(wanted) / double(bytes) : 0; }
};

// The launcher's update of a fresh folder from server; the download alone is timed.
Result launcherDownload(const std::string& host, uint16_t port, const std::filesystem::path& game, double cap) {
    std::filesystem::remove_all(game);
    GameUpdater updater;
    updater.start(host, port, game.string() + "/", {}, {});
    double downloadStart = 0;
    Result r;
    auto running = [&] {
        UpdateState s = updater.state();
        return s == UpdateState::Connecting || s == UpdateState::Checking || s == UpdateState::Downloading;
    };
    while (running()) {
        // The download begins in a step, once the check is done; the idle time after it may
        // already end it.
        updater.step();
        if (downloadStart == 0 && updater.state() == UpdateState::Downloading) downloadStart = MonotonicSeconds();
        updater.pumpFor(1.0 / 60);
        if (downloadStart > 0 && MonotonicSeconds() - downloadStart > cap) {
            r.cut = true;
            break;
        }
    }
    r.seconds = downloadStart > 0 ? MonotonicSeconds() - downloadStart : 0;
    r.bytes = updater.bytesReceived();
    r.wanted = updater.downloadTotal();
    if (!r.cut && updater.state() != UpdateState::ReadyToInstall) {
        std::fprintf(stderr, "launcher run ended in state %d: %s\n", int(updater.state()), updater.errorText().c_str());
        r.failed = true;
    }
    std::filesystem::remove_all(game);
    return r;
}

// curl in the player's namespace over a config file of urls; the transfers that finished by the
// cap are counted from the lines curl writes for each (to its unbuffered standard error, so
// that a transfer cut by the cap loses none of them; in parallel curl may draw its progress
// meter there as well).
Result curlDownload(const WanLink& link, const std::filesystem::path& work, const std::vector<std::string>& urls,
                    uint64_t bytesEach, bool parallel, double cap) {
    std::filesystem::path config = work / "curl.cfg", out = work / (parallel ? "curl-parallel.out" : "curl.out");
    {
        std::ofstream c(config);
        for (const std::string& url : urls) c << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    }
    std::string command =
        link.shellInPlayer("timeout " + std::to_string(cap) + " curl -s " + (parallel ? "-Z --parallel-max 16 " : "") +
                           "-w '%{stderr}\\nfetched %{http_code}\\n' -K " + shellQuote(config.string()) + " 2>" +
                           shellQuote(out.string()));
    double start = MonotonicSeconds();
    int status = std::system(command.c_str());
    Result r;
    r.seconds = MonotonicSeconds() - start;
    r.wanted = bytesEach * urls.size();
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.find("fetched 200") != std::string::npos) r.bytes += bytesEach;
    r.cut = r.bytes < r.wanted;
    r.failed = r.bytes == 0 && status != 0;
    return r;
}

std::string figure(double value, bool cut, const char* format = "%.1f") {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return std::string(text) + (cut ? "*" : "");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string binDir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("vantor-wan-bench-" + std::to_string(getpid()));
    uint64_t bigMiB = 32;
    int smallFiles = 1000;
    double cap = 20;
    bool keep = false;
    std::string only = "0,20,50,150,50-loss";
    std::string workText;
    int exitCode = ParseBenchOptions(
        argc, argv, "wan_bench",
        {{"--work", "DIR", AnyText(workText)},
         {"--mib", "N", WholeNumber<uint64_t>(bigMiB, 1, 1 << 16)},
         {"--small", "N", WholeNumber(smallFiles, 1, 100000)},
         {"--cap", "SECONDS", PositiveDecimal(cap)},
         {"--paths", "LIST", AnyText(only)},
         {"--keep", "", SetFlag(keep)}},
        "  --work DIR       where the releases, the servers and the game folder live (default: a temporary folder)\n"
        "  --mib N          the big file's size (default 32)\n"
        "  --small N        how many small files of 16 KiB (default 1000)\n"
        "  --cap SECONDS    a download still running then is cut, its figure taken from what had come (default 20)\n"
        "  --paths LIST     comma-separated round trips of 0,20,50,150,50-loss (default: these), or 50-slow\n"
        "                   (20 Mbit/s with a 64 KiB queue)\n"
        "  --keep           leaves the work folder in place\n");
    if (exitCode >= 0) return exitCode;
    if (!workText.empty()) work = workText;
    std::string why = WanLink::unavailableReason();
    if (!why.empty()) {
        std::printf("wan_bench: skipped: %s\n", why.c_str());
        return 0;
    }
    std::vector<NamedPath> paths;
    for (const NamedPath& p :
         std::vector<NamedPath>{{"0", {.delayMs = 0}},
                                {"20", {.delayMs = 10}},
                                {"50", {.delayMs = 25}},
                                {"150", {.delayMs = 75}},
                                {"50-loss", {.delayMs = 25, .loss = 0.01}},
                                {"50-slow", {.delayMs = 25, .rateMbit = 20, .queueBytes = 64 * 1024}}})
        if (("," + only + ",").find("," + p.name + ",") != std::string::npos) paths.push_back(p);
    std::stringstream names(only);
    for (std::string name; std::getline(names, name, ',');)
        if (std::none_of(paths.begin(), paths.end(), [&](const NamedPath& p) { return p.name == name; })) {
            std::fprintf(stderr, "wan_bench: no round trip named %s (0,20,50,150,50-loss,50-slow)\n", name.c_str());
            return 2;
        }

    const uint64_t smallSize = 16 * 1024;
    const uint64_t bigSize = bigMiB << 20;
    std::filesystem::remove_all(work);
    std::printf("generating: one file of %llu MiB, and %d files of 16 KiB\n", (unsigned long long)bigMiB, smallFiles);
    writeGenerated(work / "big-source/data/big.pak", bigSize, 1);
    for (int i = 0; i < smallFiles; ++i) writeGenerated(work / "small-source" / smallName(i), smallSize, 100 + i);
    std::filesystem::create_directories(work / "www");
    for (const char* which : {"big", "small"}) {
        std::string err = publishRelease(binDir, VANTOR_SOURCE_DIR, work / (std::string(which) + "-source"),
                                         work / "www" / which, std::string("1.0 (") + which + ")");
        if (!err.empty()) {
            std::fprintf(stderr, "%s\n", err.c_str());
            return 1;
        }
    }

    WanLink link;
    std::string err = link.start(binDir + "/wan-forwarder");
    if (err.empty()) err = link.setPath(paths.empty() ? WanPath{} : paths.front().path);
    if (!err.empty()) {
        std::fprintf(stderr, "wan_bench: %s\n", err.c_str());
        return 1;
    }
    ServerProcess bigServer, smallServer;
    for (ServerProcess* s : {&bigServer, &smallServer}) {
        s->listenHost = link.serverAddress;
        s->wrapper = link.inServer({});
    }
    err = bigServer.start(binDir, VANTOR_SOURCE_DIR, work / "www/big", work / "big-data");
    if (err.empty()) err = smallServer.start(binDir, VANTOR_SOURCE_DIR, work / "www/small", work / "small-data");
    // nginx in the server's namespace, ready once it answers over the path.
    NginxServer nginx;
    nginx.wrapper = link.inServer({});
    nginx.host = link.serverAddress;
    nginx.port = link.freeServerPort();
    nginx.accessLog = false;
    const std::string probe = link.shellInPlayer("curl -s -o /dev/null --max-time 1 " + nginx.url() + "/");
    nginx.answers = [&] { return std::system(probe.c_str()) == 0; };
    if (err.empty()) err = nginx.start((work / "www").string(), (work / "nginx").string());
    const std::string base = nginx.url();
    // The same releases again, naming the nginx as their mirror: the launcher takes the list from
    // vantor-server and the objects from nginx.
    ServerProcess bigMirrored, smallMirrored;
    for (const char* which : {"big", "small"}) {
        if (!err.empty()) break;
        err = publishRelease(binDir, VANTOR_SOURCE_DIR, work / (std::string(which) + "-source"),
                             work / "www" / (std::string(which) + "-mirrored"), std::string("1.0 (") + which + ")",
                             {base + "/" + which + "-mirrored"});
    }
    for (ServerProcess* s : {&bigMirrored, &smallMirrored}) {
        s->listenHost = link.serverAddress;
        s->wrapper = link.inServer({});
    }
    if (err.empty()) err = bigMirrored.start(binDir, VANTOR_SOURCE_DIR, work / "www/big-mirrored", work / "big-m-data");
    if (err.empty())
        err = smallMirrored.start(binDir, VANTOR_SOURCE_DIR, work / "www/small-mirrored", work / "small-m-data");
    if (err.empty() && !link.enterPlayer()) err = "cannot enter the player's namespace";
    if (!err.empty()) {
        std::fprintf(stderr, "wan_bench: %s\n", err.c_str());
        return 1;
    }
    const std::vector<std::string> bigUrls = {base + "/big/files/data/big.pak"};
    std::vector<std::string> smallUrls;
    for (int i = 0; i < smallFiles; ++i) smallUrls.push_back(base + "/small/files/" + smallName(i));

    struct Row {
        std::string name;
        Result launcherBig, curlBig, launcherSmall, curlParallel, curlSerial, mirrorBig, mirrorSmall;
    };
    std::vector<Row> rows;
    for (const NamedPath& p : paths) {
        err = link.setPath(p.path);
        if (!err.empty()) {
            std::fprintf(stderr, "wan_bench: %s\n", err.c_str());
            return 1;
        }
        Row row{p.name, {}, {}, {}, {}, {}, {}, {}};
        row.launcherBig = launcherDownload(link.serverAddress, bigServer.port, work / "game", cap);
        row.curlBig = curlDownload(link, work, bigUrls, bigSize, false, cap);
        row.launcherSmall = launcherDownload(link.serverAddress, smallServer.port, work / "game", cap);
        row.curlParallel = curlDownload(link, work, smallUrls, smallSize, true, cap);
        row.curlSerial = curlDownload(link, work, smallUrls, smallSize, false, cap);
        row.mirrorBig = launcherDownload(link.serverAddress, bigMirrored.port, work / "game", cap);
        row.mirrorSmall = launcherDownload(link.serverAddress, smallMirrored.port, work / "game", cap);
        std::printf(
            "round trip %s ms: launcher %.1f MiB/s, from mirrors %.1f MiB/s, curl %.1f MiB/s; %d small files: "
            "launcher %.1f s, from mirrors %.1f s, curl x16 %.1f s, curl x1 %.1f s\n",
            p.name.c_str(), row.launcherBig.mibPerSecond(), row.mirrorBig.mibPerSecond(), row.curlBig.mibPerSecond(),
            smallFiles, row.launcherSmall.fullSeconds(), row.mirrorSmall.fullSeconds(), row.curlParallel.fullSeconds(),
            row.curlSerial.fullSeconds());
        std::fflush(stdout);
        rows.push_back(row);
    }

    std::printf("\nOne file of %llu MiB, MiB/s (1 Gbit/s path; * = cut after %.0f s, taken from what had come):\n\n",
                (unsigned long long)bigMiB, cap);
    std::printf(
        "| round trip | launcher (vantor-server) | launcher (mirrors) | curl from nginx | launcher / curl | mirrors / "
        "curl |\n");
    std::printf("|---|---|---|---|---|---|\n");
    auto toCurl = [](const Result& r, const Result& curl) {
        return curl.mibPerSecond() > 0 ? r.mibPerSecond() / curl.mibPerSecond() : 0;
    };
    for (const Row& r : rows)
        std::printf("| %s ms | %s | %s | %s | %.2f | %.2f |\n", r.name.c_str(),
                    figure(r.launcherBig.mibPerSecond(), r.launcherBig.cut).c_str(),
                    figure(r.mirrorBig.mibPerSecond(), r.mirrorBig.cut).c_str(),
                    figure(r.curlBig.mibPerSecond(), r.curlBig.cut).c_str(), toCurl(r.launcherBig, r.curlBig),
                    toCurl(r.mirrorBig, r.curlBig));
    std::printf("\n%d files of 16 KiB, seconds (* = cut after %.0f s, the whole estimated from the rate by then):\n\n",
                smallFiles, cap);
    std::printf(
        "| round trip | launcher (vantor-server) | launcher (mirrors) | curl, 16 parallel | curl, one after "
        "another | launcher / curl x16 |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& r : rows)
        std::printf(
            "| %s ms | %s | %s | %s | %s | %.2f |\n", r.name.c_str(),
            figure(r.launcherSmall.fullSeconds(), r.launcherSmall.cut, "%.2f").c_str(),
            figure(r.mirrorSmall.fullSeconds(), r.mirrorSmall.cut, "%.2f").c_str(),
            figure(r.curlParallel.fullSeconds(), r.curlParallel.cut, "%.2f").c_str(),
            figure(r.curlSerial.fullSeconds(), r.curlSerial.cut, "%.2f").c_str(),
            r.curlParallel.fullSeconds() > 0 ? r.launcherSmall.fullSeconds() / r.curlParallel.fullSeconds() : 0);
    bool failed = false;
    for (const Row& r : rows)
        failed = failed || r.launcherBig.failed || r.launcherSmall.failed || r.curlBig.failed ||
                 r.curlParallel.failed || r.curlSerial.failed || r.mirrorBig.failed || r.mirrorSmall.failed;
    bigServer.stop();
    smallServer.stop();
    bigMirrored.stop();
    smallMirrored.stop();
    nginx.stop();
    link.stop();
    if (!keep) std::filesystem::remove_all(work);
    return failed ? 1 : 0;
}
