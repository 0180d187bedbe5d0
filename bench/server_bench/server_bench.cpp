// server_bench: how fast vantor-server serves a release over loopback. The clients speak the
// launcher's protocol (four 256 KiB requests in flight) and service their hosts continuously.
// In one run: a raw ENet pair as the anchor (what the transport itself moves on this machine) and
// one client, taking turns a file at a time; many clients; and the same many against a server
// with one network thread.
//   server_bench [--size-mib 1024] [--clients 50] [--client-mib 32] [--threads N] [--keep DIR]
//                [--only PART,PART...]   (parts: anchor, one, crowd, crowd1, nochecks)
#include "bench/bench_options.h"
#include "net/net_host.h"
#include "server/game_server.h"
#include "server/key_files.h"
#include "server/release_files.h"
#include "tests/support/dev_server.h"
#include "update/update_messages.h"

#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Steady time, so a change of the system clock during a run can't bend a rate; only differences
// between two calls mean anything.
double Seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// One downloading client: asks for the list, then fetches the wanted files one after another.
struct Client {
    // wantedNames must be filled in before the first step, because the names are matched once,
    // when the list arrives.
    NetHost net;
    NetEvent event;
    SignedFileList list;
    std::vector<size_t> wanted;  // list indexes
    size_t current = 0;
    // Both belong to the current file: nextOffset is where the next request starts, received how
    // many bytes have come back. They drift apart by what is in flight and return to 0 together
    // when the file is complete.
    uint32_t nextOffset = 0, received = 0;
    int inFlight = 0;
    uint64_t bytes = 0;
    // A disconnect sets both, so done alone means only that there is nothing left to wait for.
    bool done = false, failed = false;
    FileChunk chunk;
    std::vector<std::string> wantedNames;
    double doneAt = 0;  // When its last file was complete

    // Tops the requests in flight up to four and returns at once. It runs after the list and after
    // each accepted chunk, so one arrival normally releases one new request. At the end of a file
    // it stops asking, and the next file starts only when the last byte of this one is in.
    void request() {
        while (current < wanted.size() && inFlight < 4) {
            const FileEntry& e = list.entries[wanted[current]];
            if (nextOffset >= e.size) break;
            std::vector<uint8_t> m = encodeChunkRequest(e.name, nextOffset);
            net.send(0, m, true);
            // The last piece may be shorter than ChunkSize: with 256 KiB chunks a 600 KiB file is
            // asked for at 0, 256 and 512 KiB, the last step adding only 88 KiB, so nextOffset
            // lands exactly on the size and the loop ends.
            nextOffset += std::min<uint32_t>(e.size - nextOffset, ChunkSize);
            ++inFlight;
        }
        net.flush();
    }
    // Handles everything that has arrived, waiting up to timeoutMs for the first event only. The
    // later calls pass 0, so a burst is drained without sleeping and an idle client gives its
    // thread back soon enough for the time limit in Run to be looked at.
    void step(int timeoutMs) {
        bool first = true;
        while (!done && net.service(event, first ? timeoutMs : 0)) {
            first = false;
            if (event.kind == NetEventKind::Connected) {
                std::vector<uint8_t> m = encodeUpdateListRequest();
                net.send(0, m, true);
                net.flush();
            } else if (event.kind == NetEventKind::Disconnected) {
                // A lost connection isn't retried: done ends the loop in Run for this client, and
                // failed makes it count in the report.
                failed = done = true;
            } else if (!event.data.empty() && event.data[0] == UpdateListType && list.version.empty()) {
                // The version stays empty until a list has been decoded, which is how the branch
                // takes the first list only.
                if (!decodeUpdateList(event.data, list)) continue;
                for (size_t i = 0; i < list.entries.size(); ++i)
                    for (const std::string& n : wantedNames)
                        if (list.entries[i].name == n) wanted.push_back(i);
                // None of the names is in the release, so no chunk would ever come to end the run.
                // The request below then finds nothing to ask for and only flushes.
                if (wanted.empty()) done = true;
                request();
            } else if (!event.data.empty() && event.data[0] == FileChunkType && current < wanted.size()) {
                if (!decodeFileChunk(event.data, chunk)) continue;
                const FileEntry& e = list.entries[wanted[current]];
                // A chunk of another file mustn't change the counters, which describe the current
                // file alone.
                if (chunk.name != e.name) continue;
                --inFlight;
                received += static_cast<uint32_t>(chunk.data.size());
                bytes += chunk.data.size();
                // Completeness is judged by the byte count; the chunk's contents aren't checked
                // here.
                if (received >= e.size) {
                    ++current;
                    nextOffset = received = 0;
                    inFlight = 0;
                    if (current == wanted.size()) {
                        done = true;
                        doneAt = Seconds();
                    }
                }
                request();
            }
        }
    }
};

// Writes the source files under src/, then signs and publishes them into release/ with the
// development key. Returns an empty string on success, otherwise the error of reading the key or
// of publishing.
std::string MakeRelease(const std::string& root, uint64_t totalMiB, int clientFiles, uint64_t clientMiB) {
    fs::create_directories(root + "src");
    // Big files for the single client, small ones for the crowd; contents only need to differ.
    std::vector<uint8_t> block(1 << 20);
    // The state of a xorshift generator. It must not be zero, since shifts and xors would keep it
    // zero for good. It runs on from file to file, so the files differ, while the fixed start
    // gives the same bytes for the same sizes on each run.
    uint64_t x = 88172645463325252ULL;
    auto fill = [&](std::ofstream& out, uint64_t mib) {
        for (uint64_t m = 0; m < mib; ++m) {
            for (size_t i = 0; i < block.size(); i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                std::memcpy(block.data() + i, &x, 8);
            }
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
        }
    };
    // Cuts the total into files of at most 256 MiB: 1024 gives big0 to big3, 600 gives 256, 256
    // and 88. The rounds in main count in the same steps and build the same names, so the two must
    // change together.
    uint64_t left = totalMiB;
    for (int i = 0; left > 0; ++i) {
        uint64_t mib = std::min<uint64_t>(left, 256);
        std::ofstream out(root + "src/big" + std::to_string(i) + ".bin", std::ios::binary);
        fill(out, mib);
        left -= mib;
    }
    for (int i = 0; i < clientFiles; ++i) {
        std::ofstream out(root + "src/crowd/file" + std::to_string(i) + ".bin", std::ios::binary);
        // Opening doesn't create folders, so the first crowd file fails here; the folder is made
        // and the file opened again.
        if (!out) {
            fs::create_directories(root + "src/crowd");
            out.open(root + "src/crowd/file" + std::to_string(i) + ".bin", std::ios::binary);
        }
        fill(out, clientMiB);
    }
    std::vector<uint8_t> secret;
    std::string err =
        ReadKeyFile(std::string(VANTOR_SOURCE_DIR) + "/server/dev-keys/update-signing.secret", 64, secret);
    if (!err.empty()) return err;
    return PublishRelease(root + "src", root + "release", "bench", std::nullopt, secret, {});
}

struct RunResult {
    double seconds = 0, serverCpu = 0;
    double firstDone = 0, lastDone = 0;  // When the first and the last client had everything
    std::vector<double> threadCpu;       // Each network thread's share of serverCpu
    uint64_t bytes = 0;
    int failed = 0;
};

// Runs the started server's loop on a thread of its own while the clients download, then stops the
// loop and collects the figures. The clients must already have been told to connect. The server
// itself stays usable, so the caller can run another round on it and has to stop it in the end.
RunResult Run(GameServer& server, std::vector<std::unique_ptr<Client>>& clients, int threads) {
    std::atomic<bool> stop{false};
    std::thread serverThread([&] { RunServer(server, stop); });
    double t0 = Seconds();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (;;) {
                bool all = true;
                // Thread t steps clients t, t + threads, t + 2 * threads and so on, so no client
                // is touched by two threads. With as many threads as clients, each thread has
                // exactly one.
                for (size_t i = static_cast<size_t>(t); i < clients.size(); i += static_cast<size_t>(threads)) {
                    if (clients[i]->done) continue;
                    all = false;
                    clients[i]->step(1);
                }
                // Gives up after 300 seconds, so a stalled client can't hang the bench; it is then
                // counted as failed below.
                if (all || Seconds() - t0 > 300) return;
            }
        });
    }
    // The clients finish first and the clock is read before the server is told to stop, so its
    // shutdown isn't part of the measured time.
    for (auto& w : workers) w.join();
    RunResult r;
    r.seconds = Seconds() - t0;
    stop = true;
    serverThread.join();
    for (auto& t : server.threads) {
        r.threadCpu.push_back(t->cpuSeconds.load());
        r.serverCpu += r.threadCpu.back();
    }
    // Starts at the longest possible value so that the minimum below can only lower it.
    r.firstDone = r.seconds;
    for (auto& c : clients) {
        r.bytes += c->bytes;
        r.failed += c->failed || !c->done;
        if (c->done) {
            r.firstDone = std::min(r.firstDone, c->doneAt - t0);
            r.lastDone = std::max(r.lastDone, c->doneAt - t0);
        }
    }
    return r;
}

// The anchor: a raw ENet host that keeps four 256 KiB packets queued for its one peer, and a raw
// ENet client that services its host continuously; both use nothing of ours.
RunResult RunRawEnet(uint64_t totalMiB) {
    RunResult r;
    ENetAddress address{};
    enet_address_set_host(&address, "127.0.0.1");
    // Port 0 lets the system pick a free one; ENet stores the port it got in the host, and the
    // client's address takes it from there.
    address.port = 0;
    ENetHost* server = enet_host_create(&address, 1, 2, 0, 0);
    ENetHost* client = enet_host_create(nullptr, 1, 2, 0, 0);
    if (!server || !client) {
        r.failed = 1;
        return r;
    }
    address.port = server->address.port;
    enet_host_connect(client, &address, 2, 0);
    const uint64_t total = totalMiB << 20;
    std::atomic<bool> stop{false};
    std::atomic<double> cpu{0};
    std::thread serverThread([&] {
        // Measured inside the thread, because the processor time is that of the calling thread.
        // The loop polls without waiting, so the figure includes its idle turns.
        double start = ThreadCpuSeconds();
        std::vector<uint8_t> piece(ChunkSize, 0x5a);
        std::atomic<size_t> queued{0};
        ENetPeer* peer = nullptr;
        uint64_t sent = 0;
        ENetEvent event;
        while (!stop.load()) {
            while (enet_host_service(server, &event, 0) > 0) {
                if (event.type == ENET_EVENT_TYPE_CONNECT) peer = event.peer;
                if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
            }
            // Pieces divide the total evenly: 256 MiB is 1024 packets of 256 KiB, so sent stops
            // exactly at total.
            while (peer && sent < total && queued.load() < 4) {
                ENetPacket* packet = enet_packet_create(piece.data(), piece.size(), ENET_PACKET_FLAG_RELIABLE);
                packet->userData = &queued;
                // ENet frees a reliable packet once the peer has acknowledged it, so this callback
                // lowers the count only then, and that lets the loop above queue the next one.
                packet->freeCallback = [](ENetPacket* p) { --*static_cast<std::atomic<size_t>*>(p->userData); };
                ++queued;
                enet_peer_send(peer, 0, packet);
                sent += piece.size();
            }
            enet_host_flush(server);
        }
        cpu = ThreadCpuSeconds() - start;
    });
    double t0 = Seconds();
    ENetEvent event;
    // Ends on the full byte count or after 300 seconds; falling short marks the round as failed.
    while (r.bytes < total && Seconds() - t0 < 300) {
        while (enet_host_service(client, &event, 1) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                r.bytes += event.packet->dataLength;
                enet_packet_destroy(event.packet);
            }
        }
    }
    r.seconds = Seconds() - t0;
    r.failed = r.bytes < total;
    stop = true;
    serverThread.join();
    // Read after the join, as the thread stores it only when its loop has ended.
    r.serverCpu = cpu;
    enet_host_destroy(client);
    enet_host_destroy(server);
    return r;
}

// Adds a round's figures to a part's.
void Add(RunResult& total, const RunResult& round) {
    // Sums seconds and bytes, so the part's rate is total bytes over total time and a short last
    // round weighs less than a full one. The first and last finishing times are left at 0, which
    // makes Report skip that line.
    total.seconds += round.seconds;
    total.serverCpu += round.serverCpu;
    total.bytes += round.bytes;
    total.failed += round.failed;
    // A fresh total has no threads yet; it grows to the round's count before the sums.
    total.threadCpu.resize(std::max(total.threadCpu.size(), round.threadCpu.size()), 0.0);
    for (size_t i = 0; i < round.threadCpu.size(); ++i) total.threadCpu[i] += round.threadCpu[i];
}

// Each call uses a new client, so connecting and fetching the list are part of every round's time.
RunResult RunOneClient(GameServer& server, const std::string& file) {
    std::vector<std::unique_ptr<Client>> clients;
    clients.push_back(std::make_unique<Client>());
    clients[0]->wantedNames.push_back(file);
    clients[0]->net.connect("127.0.0.1", server.port());
    RunResult r = Run(server, clients, 1);
    clients[0]->net.close();
    return r;
}

double MiBps(const RunResult& r) { return r.seconds > 0 ? r.bytes / 1048576.0 / r.seconds : 0; }
// For example, 2 s of processor time over 1024 MiB is 1.95 ms per MiB. With no bytes it gives 0
// rather than dividing by zero.
double MsPerMiB(const RunResult& r) { return r.bytes > 0 ? 1000.0 * r.serverCpu / (r.bytes / 1048576.0) : 0; }

// The machine's load average over the last minute, where the system tells it: the figures
// swing with what else runs.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string oneMinute;
    // Where the file is missing the report simply goes without the load.
    if (!(in >> oneMinute)) return "";
    return "; load " + oneMinute;
}

void Report(const std::string& what, const RunResult& r) {
    double mib = r.bytes / 1048576.0;
    printf("%-28s %6.0f MiB in %6.2f s = %7.1f MiB/s; server CPU %6.2f s = %5.2f ms per MiB%s%s\n", what.c_str(), mib,
           r.seconds, MiBps(r), r.serverCpu, MsPerMiB(r), LoadAverage().c_str(),
           r.failed ? " (SOME CLIENTS FAILED)" : "");
    // With a single client both times are equal and the line would say nothing.
    if (r.lastDone > r.firstDone)
        printf("%-28s the first client had everything at %.2f s, the last at %.2f s\n", "", r.firstDone, r.lastDone);
    if (r.threadCpu.size() > 1) {
        printf("%-28s CPU s by network thread:", "");
        for (double cpu : r.threadCpu) printf(" %.2f", cpu);
        printf("\n");
    }
}

// Prints the error itself, so a caller only has to leave on false. After true the caller owes a
// StopServer.
bool StartBenchServer(GameServer& server, const std::string& root, int networkThreads, bool addressChecks = true) {
    ServerConfig config = DevelopmentServerConfig(root);
    config.networkThreads = networkThreads;
    config.addressChecks = addressChecks;
    std::string err = StartServer(server, config);
    if (!err.empty()) fprintf(stderr, "server_bench: %s\n", err.c_str());
    return err.empty();
}

// Client i fetches crowd/file i, so the release must hold at least clientCount such files.
RunResult RunCrowd(GameServer& server, int clientCount) {
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < clientCount; ++i) {
        crowd.push_back(std::make_unique<Client>());
        crowd.back()->wantedNames.push_back("crowd/file" + std::to_string(i) + ".bin");
        // Each launcher from an address of its own, as players are: from one address the
        // server's limits per address would pace the connects, and the bench would measure those.
        crowd.back()->net.localAddress = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(2 + i % 250);
        crowd.back()->net.connect("127.0.0.1", server.port());
    }
    // One thread per client, as every launcher is its own process.
    RunResult r = Run(server, crowd, clientCount);
    for (auto& c : crowd) c->net.close();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t sizeMiB = 1024, clientMiB = 32;
    int clientCount = 50;
    int networkThreads = 0;  // the server's default
    std::string keep, only;  // only: some of anchor, one, crowd, crowd1, nochecks, with commas
    int exitCode = ParseBenchOptions(
        argc, argv, "server_bench",
        {{"--size-mib", "N", WholeNumber<uint64_t>(sizeMiB, 1, 1 << 20)},
         {"--clients", "N", WholeNumber(clientCount, 1, 4096)},
         {"--client-mib", "N", WholeNumber<uint64_t>(clientMiB, 1, 1 << 20)},
         {"--threads", "N", WholeNumber(networkThreads, 1, MaxNetworkThreads)},
         {"--keep", "DIR", AnyText(keep)},
         {"--only", "PART,PART...", AnyText(only)}},
        "  --size-mib N     the one client's release (default 1024)\n"
        "  --clients N      clients at once, each fetching --client-mib of its own (defaults 50 and 32)\n"
        "  --threads N      the server's network threads (default: the server's own)\n"
        "  --keep DIR       makes the release in DIR once and reuses it (default: a temporary folder)\n"
        "  --only PARTS     runs some of the parts: anchor, one, crowd, crowd1, nochecks\n");
    // A negative code means the options were read and the bench goes on.
    if (exitCode >= 0) return exitCode;
    SetServerLogEnabled(false);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The trailing slash matters, as the paths below are made by appending to root.
    std::string root = keep.empty() ? (fs::temp_directory_path() / "vantor-server-bench").string() + "/" : keep + "/";
    // A kept release is reused without comparing sizes, so --size-mib and --clients should match
    // those it was made with: the file names asked for are worked out from the options.
    if (keep.empty() || !fs::exists(root + "release/release-list.txt")) {
        // Clears the whole folder, including whatever else lies in a --keep DIR that has no
        // release yet.
        fs::remove_all(root);
        printf("making a %llu MiB release and %d files of %llu MiB in %s...\n",
               static_cast<unsigned long long>(sizeMiB), clientCount, static_cast<unsigned long long>(clientMiB),
               root.c_str());
        fflush(stdout);
        std::string err = MakeRelease(root, sizeMiB, clientCount, clientMiB);
        if (!err.empty()) {
            fprintf(stderr, "server_bench: %s\n", err.c_str());
            return 1;
        }
    }
    if (enet_initialize() != 0) return 1;
    // The commas around both sides make it match whole names: "crowd" isn't found in ",crowd1,". A
    // space after a comma would prevent a match.
    auto wants = [&](const std::string& part) {
        return only.empty() || ("," + only + ",").find("," + part + ",") != std::string::npos;
    };
    RunResult anchor, one, crowd, crowdOneThread;
    // The anchor and the one client take turns, a file's worth each, so that both meet the
    // machine as it is at the time: its speed drifts by tens of percent within minutes here.
    std::unique_ptr<GameServer> server;
    // These two parts share one server; the one-thread parts below start their own.
    if (wants("one") || wants("crowd")) {
        server = std::make_unique<GameServer>();
        if (!StartBenchServer(*server, root, networkThreads)) return 1;
    }
    std::vector<double> roundRatios;
    for (uint64_t i = 0; i * 256 < sizeMiB && (wants("anchor") || wants("one")); ++i) {
        const uint64_t mib = std::min<uint64_t>(256, sizeMiB - i * 256);
        RunResult a, o;
        if (wants("anchor")) Add(anchor, a = RunRawEnet(mib));
        if (wants("one")) Add(one, o = RunOneClient(*server, "big" + std::to_string(i) + ".bin"));
        // A part that was left out or moved nothing has a rate of 0, so no ratio is kept for that
        // turn.
        if (MiBps(a) > 0 && MiBps(o) > 0) roundRatios.push_back(MiBps(o) / MiBps(a));
    }
    if (wants("anchor")) Report("raw ENet pair (anchor)", anchor);
    if (wants("one")) Report("1 client, " + std::to_string(server->threads.size()) + " threads", one);
    if (!roundRatios.empty()) {
        printf("%-28s 1 client / anchor by turn:", "");
        for (double r : roundRatios) printf(" %.2f", r);
        printf("\n");
    }
    if (wants("crowd")) {
        crowd = RunCrowd(*server, clientCount);
        Report(std::to_string(clientCount) + " clients, " + std::to_string(server->threads.size()) + " threads", crowd);
    }
    // Stopped before the next parts, so no two servers on the same root are up at once.
    if (server) StopServer(*server);
    if (wants("crowd1")) {
        GameServer server;
        if (!StartBenchServer(server, root, 1)) return 1;
        crowdOneThread = RunCrowd(server, clientCount);
        Report(std::to_string(clientCount) + " clients, 1 thread", crowdOneThread);
        StopServer(server);
    }
    if (wants("nochecks")) {
        // The same without the connect gate and the limits per address: what those checks cost.
        GameServer server;
        if (!StartBenchServer(server, root, 1, false)) return 1;
        // This result goes into its own report line only; the ratios below don't use it.
        Report(std::to_string(clientCount) + " clients, 1 thread, no checks", RunCrowd(server, clientCount));
        StopServer(server);
    }
    // A ratio whose divisor wasn't measured prints as 0.00, so with --only a zero can simply mean
    // a part that didn't run.
    printf("ratios: %d clients / 1 client = %.2f (target >= 3); 1 client / anchor = %.2f (target >= 0.9)\n",
           clientCount, MiBps(one) > 0 ? MiBps(crowd) / MiBps(one) : 0.0,
           MiBps(anchor) > 0 ? MiBps(one) / MiBps(anchor) : 0.0);
    printf(
        "        server CPU per MiB, %d clients / 1 client = %.2f (target <= 1.5); %d clients, threads / 1 thread "
        "= %.2f\n",
        clientCount, MsPerMiB(one) > 0 ? MsPerMiB(crowd) / MsPerMiB(one) : 0.0, clientCount,
        MiBps(crowdOneThread) > 0 ? MiBps(crowd) / MiBps(crowdOneThread) : 0.0);
    if (only.empty())
        printf(
            "notes:  the anchor queues 256 KiB reliable packets from memory and its client only counts them; the\n"
            "        server reads every chunk from its file, and its clients decode every chunk as the launcher\n"
            "        does (neither writes nor hashes: that is the player's machine's work). Both send ENet's\n"
            "        1400-byte datagrams; the anchor keeps ENet's 64 KiB window, the server 256 KiB (its\n"
            "        sender busy-polls, so a larger one barely moves it). On loopback the kernel delivers each\n"
            "        datagram inside the sender's call, so the server's CPU includes putting it into the\n"
            "        client's socket and waking the client. The crowd's clients run in this process, each from\n"
            "        an address of its own, on the same cores as the server.\n");
    enet_deinitialize();
    if (keep.empty()) fs::remove_all(root);
    return 0;
}
