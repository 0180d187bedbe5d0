// login_bench: how many password log-ins a second vantor-server answers with 1, 2, 4, ... account
// workers, with many launchers (one thread each, as each is its own process) asking at once
// over loopback. Argon2id is the cost; the figure shows where more workers stop paying.
//   login_bench [--workers 1,2,4,8] [--clients 32] [--seconds 5] [--network-threads N]
//               [--database postgresql://...] [--bare]
// --bare checks the same hashes on that many plain threads instead, for the ceiling.
#include "bench/bench_options.h"
#include "net/server_link.h"
#include "server/account_service.h"
#include "server/game_server.h"
#include "server/key_files.h"
#include "server/release_files.h"
#include "tests/integration/update_server_process.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int Accounts = 16;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Figures {
    int workers = 0;
    long logIns = 0, refused = 0;
    double seconds = 0;
    double cpuSeconds = 0;  // Processor time of the server process meanwhile
};

// One launcher: connects, then logs in again and again until `stop`.
void Launcher(uint16_t port, int account, const std::atomic<bool>& go, const std::atomic<bool>& stop,
              std::atomic<long>& done, std::atomic<long>& refused) {
    ServerLink link;
    link.open("127.0.0.1", port, "127.0.0.1:" + std::to_string(port));
    double giveUp = Now() + 20;
    while (!link.secured() && link.errorText().empty() && Now() < giveUp) {
        link.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!link.secured()) return;
    std::string name = "player" + std::to_string(account), password = "password of " + name;
    AccountRequestInput in;
    in.username = name;
    in.password = password;
    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (!stop.load()) {
        bool inFlight = false;
        link.replies.clear();
        link.sendAccountRequest(AccountRequestKind::PasswordLogIn, in, inFlight);
        if (!inFlight) return;
        // A log-in takes about a tenth of a second; polling every 5 ms keeps the launchers' own
        // processor time out of the way of the workers.
        while (link.replies.empty() && !stop.load()) {
            link.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (link.replies.empty()) return;
        (link.replies.front().ok ? done : refused)++;
    }
    link.close();
}

// The server's processor time so far, from the system's record of the process.
double ProcessCpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// vantor-server runs as its own process, as operators run it: launchers in this process would
// share its memory map, and each Argon2id hash maps and unmaps 64 MiB, which then waits for
// every thread of the process.
Figures Measure(const std::string& root, const std::string& database, int workers, int clients, double seconds,
                int networkThreads) {
    Figures f;
    f.workers = workers;
    // Every launcher here comes from 127.0.0.1, which the per-address limits would otherwise hold back.
    std::vector<std::string> args = {"--workers",
                                     std::to_string(workers),
                                     "--connections-per-address",
                                     std::to_string(4 * clients),
                                     "--connects-per-second",
                                     std::to_string(4 * clients)};
    if (networkThreads > 0) args.insert(args.end(), {"--network-threads", std::to_string(networkThreads)});
    if (!database.empty()) args.insert(args.end(), {"--database", database});
    ServerProcess server;
    std::string err = server.start(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, root + "release", root + "data", args);
    if (!err.empty()) {
        fprintf(stderr, "login_bench: %s\n", err.c_str());
        return f;
    }
    std::atomic<bool> go{false}, stop{false};
    std::atomic<long> done{0}, refused{0};
    std::vector<std::thread> launchers;
    for (int i = 0; i < clients; ++i)
        launchers.emplace_back(Launcher, server.port, i % Accounts, std::cref(go), std::cref(stop), std::ref(done),
                               std::ref(refused));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // Every launcher connected
    go = true;
    // The first second warms the queue up; only whole log-ins after it count.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long before = done.load();
    double start = Now();
    double cpuStart = ProcessCpuSeconds(server.pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    f.logIns = done.load() - before;
    f.seconds = Now() - start;
    f.cpuSeconds = ProcessCpuSeconds(server.pid) - cpuStart;
    stop = true;
    for (auto& t : launchers) t.join();
    f.refused = refused.load();
    server.stop();
    return f;
}

// The same hashes with nothing around them: `threads` threads checking one Argon2id hash in a
// loop, the ceiling the workers can reach.
double BareVerifiesPerSecond(int threads, double seconds) {
    std::string hash = HashPassword("password of player0", PasswordHashCost::Interactive);
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            while (!stop.load())
                if (CheckPassword("password of player0", hash)) ++done;
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : pool) t.join();
    return done.load() / seconds;
}

std::string Prepare(const std::string& root, const std::string& database) {
    fs::remove_all(root);
    fs::create_directories(root + "source");
    std::ofstream(root + "source/vantor.exe") << "game";
    std::vector<uint8_t> secret;
    std::string err =
        ReadKeyFile(std::string(VANTOR_SOURCE_DIR) + "/server/dev-keys/update-signing.secret", 64, secret);
    if (!err.empty()) return err;
    err = PublishRelease(root + "source", root + "release", "bench", std::nullopt, secret, {});
    if (!err.empty()) return err;
    AccountStore store;
    err = OpenAccountStore(store, root + "data", database, 2);
    if (!err.empty()) return err;
    int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (int i = 0; i < Accounts; ++i) {
        std::string name = "player" + std::to_string(i);
        AccountRecord existing;
        if (FindAccount(store, name, false, now, existing)) continue;  // A shared database kept from before
        int64_t id = CreateAccount(store, name, name + "@example.org", "Player",
                                   HashPassword("password of " + name, PasswordHashCost::Interactive), 1, 1, now);
        if (id == 0 || !MarkVerified(store, id)) return "couldn't make the bench accounts";
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> workerCounts = {1, 2, 4, 8, 12, 15};
    int clients = 32;
    double seconds = 5;
    std::string database;
    int networkThreads = 0;
    bool bare = false;
    auto workerList = [&](const std::string& text) {
        workerCounts.clear();
        std::stringstream list(text);
        int n = 0;
        for (std::string item; std::getline(list, item, ',');) {
            if (!WholeNumber(n, 1, 64)(item)) return false;
            workerCounts.push_back(n);
        }
        return !workerCounts.empty();
    };
    int exitCode = ParseBenchOptions(argc, argv, "login_bench",
                                     {{"--workers", "N,N...", workerList},
                                      {"--clients", "N", WholeNumber(clients, 1, 4096)},
                                      {"--seconds", "S", PositiveDecimal(seconds)},
                                      {"--network-threads", "N", WholeNumber(networkThreads, 1, MaxNetworkThreads)},
                                      {"--database", "URI", AnyText(database)},
                                      {"--bare", "", SetFlag(bare)}},
                                     "  --workers N,N...     the account workers of each row (default 1,2,4,8,12,15)\n"
                                     "  --clients N          launchers asking at once (default 32)\n"
                                     "  --seconds S          how long each row measures (default 5)\n"
                                     "  --network-threads N  the server's network threads (default: the server's own)\n"
                                     "  --database URI       accounts in that PostgreSQL database instead of SQLite\n"
                                     "  --bare               the same hashes checked on that many plain threads, the "
                                     "ceiling\n");
    if (exitCode >= 0) return exitCode;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (bare) {
        printf("bare Argon2id interactive verifies, %u cores\n%8s %12s\n", std::thread::hardware_concurrency(),
               "threads", "verifies/s");
        for (int w : workerCounts) printf("%8d %12.1f\n", w, BareVerifiesPerSecond(w, seconds));
        return 0;
    }
    std::string root = (fs::temp_directory_path() / "vantor-login-bench").string() + "/";
    std::string err = Prepare(root, database);
    if (!err.empty()) {
        fprintf(stderr, "login_bench: %s\n", err.c_str());
        return 1;
    }
    printf("password log-ins, Argon2id interactive, %d launchers over loopback, %s, %u cores\n", clients,
           database.empty() ? "SQLite" : "PostgreSQL", std::thread::hardware_concurrency());
    // "CPU ms" is the server's processor time per log-in: when it stays flat while the rate stops
    // growing, the workers are waiting for cores (or for each other), not working harder.
    printf("%8s %12s %16s %16s %9s\n", "workers", "log-ins/s", "ms per log-in", "CPU ms per log-in", "refused");
    for (int w : workerCounts) {
        Figures f = Measure(root, database, w, clients, seconds, networkThreads);
        double rate = f.seconds > 0 ? f.logIns / f.seconds : 0;
        printf("%8d %12.1f %16.1f %16.1f %9ld\n", f.workers, rate, rate > 0 ? 1000.0 * w / rate : 0.0,
               f.logIns > 0 ? 1000.0 * f.cpuSeconds / f.logIns : 0.0, f.refused);
    }
    fs::remove_all(root);
    return 0;
}
