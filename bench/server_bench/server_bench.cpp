// server_bench: how fast vantor-server serves a release over loopback. The clients speak the
// launcher's protocol (four 256 KiB requests in flight) and service their hosts continuously.
//   server_bench [--size-mib 1024] [--clients 50] [--client-mib 32] [--keep DIR]
#include "net/net_host.h"
#include "server/game_server.h"
#include "server/key_files.h"
#include "server/release_files.h"
#include "tests/support/dev_server.h"
#include "update/update_messages.h"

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

double Seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// CPU seconds used so far by the calling thread (Linux: /proc/thread-self/stat, 100 ticks a second).
double ThreadCpuSeconds() {
    std::ifstream in("/proc/thread-self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / 100.0;
}

// One downloading client: asks for the list, then fetches the wanted files one after another.
struct Client {
    NetHost net;
    NetEvent event;
    SignedFileList list;
    std::vector<size_t> wanted;  // list indexes
    size_t current = 0;
    uint32_t nextOffset = 0, received = 0;
    int inFlight = 0;
    uint64_t bytes = 0;
    bool done = false, failed = false;
    FileChunk chunk;
    std::vector<std::string> wantedNames;

    void request() {
        while (current < wanted.size() && inFlight < 4) {
            const FileEntry& e = list.entries[wanted[current]];
            if (nextOffset >= e.size) break;
            std::vector<uint8_t> m = encodeChunkRequest(e.name, nextOffset);
            net.send(0, m, true);
            nextOffset += std::min<uint32_t>(e.size - nextOffset, ChunkSize);
            ++inFlight;
        }
        net.flush();
    }
    void step(int timeoutMs) {
        bool first = true;
        while (!done && net.service(event, first ? timeoutMs : 0)) {
            first = false;
            if (event.kind == NetEventKind::Connected) {
                std::vector<uint8_t> m = encodeUpdateListRequest();
                net.send(0, m, true);
                net.flush();
            } else if (event.kind == NetEventKind::Disconnected) {
                failed = done = true;
            } else if (!event.data.empty() && event.data[0] == UpdateListType && list.version.empty()) {
                if (!decodeUpdateList(event.data, list)) continue;
                for (size_t i = 0; i < list.entries.size(); ++i)
                    for (const std::string& n : wantedNames)
                        if (list.entries[i].name == n) wanted.push_back(i);
                if (wanted.empty()) done = true;
                request();
            } else if (!event.data.empty() && event.data[0] == FileChunkType && current < wanted.size()) {
                if (!decodeFileChunk(event.data, chunk)) continue;
                const FileEntry& e = list.entries[wanted[current]];
                if (chunk.name != e.name) continue;
                --inFlight;
                received += static_cast<uint32_t>(chunk.data.size());
                bytes += chunk.data.size();
                if (received >= e.size) {
                    ++current;
                    nextOffset = received = 0;
                    inFlight = 0;
                    if (current == wanted.size()) done = true;
                }
                request();
            }
        }
    }
};

std::string MakeRelease(const std::string& root, uint64_t totalMiB, int clientFiles, uint64_t clientMiB) {
    fs::create_directories(root + "src");
    // Big files for the single client, small ones for the crowd; contents only need to differ.
    std::vector<uint8_t> block(1 << 20);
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
    uint64_t left = totalMiB;
    for (int i = 0; left > 0; ++i) {
        uint64_t mib = std::min<uint64_t>(left, 256);
        std::ofstream out(root + "src/big" + std::to_string(i) + ".bin", std::ios::binary);
        fill(out, mib);
        left -= mib;
    }
    for (int i = 0; i < clientFiles; ++i) {
        std::ofstream out(root + "src/crowd/file" + std::to_string(i) + ".bin", std::ios::binary);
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
    uint64_t bytes = 0;
    int failed = 0;
};

RunResult Run(GameServer& server, std::vector<std::unique_ptr<Client>>& clients, int threads) {
    std::atomic<bool> stop{false};
    std::atomic<double> cpu{0};
    std::thread serverThread([&] {
        double start = ThreadCpuSeconds();
        RunServer(server, stop);
        cpu = ThreadCpuSeconds() - start;
    });
    double t0 = Seconds();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (;;) {
                bool all = true;
                for (size_t i = static_cast<size_t>(t); i < clients.size(); i += static_cast<size_t>(threads)) {
                    if (clients[i]->done) continue;
                    all = false;
                    clients[i]->step(1);
                }
                if (all || Seconds() - t0 > 300) return;
            }
        });
    }
    for (auto& w : workers) w.join();
    RunResult r;
    r.seconds = Seconds() - t0;
    stop = true;
    serverThread.join();
    r.serverCpu = cpu;
    for (auto& c : clients) {
        r.bytes += c->bytes;
        r.failed += c->failed || !c->done;
    }
    return r;
}

void Report(const char* what, const RunResult& r) {
    double mib = r.bytes / 1048576.0;
    printf("%s: %.0f MiB in %.2f s = %.1f MiB/s; server thread CPU %.2f s = %.2f ms per MiB%s\n", what, mib, r.seconds,
           mib / r.seconds, r.serverCpu, mib > 0 ? 1000.0 * r.serverCpu / mib : 0.0,
           r.failed ? " (SOME CLIENTS FAILED)" : "");
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t sizeMiB = 1024, clientMiB = 32;
    int clientCount = 50;
    std::string keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--size-mib"))
            sizeMiB = std::stoull(argv[i + 1]);
        else if (!strcmp(argv[i], "--clients"))
            clientCount = std::stoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--client-mib"))
            clientMiB = std::stoull(argv[i + 1]);
        else if (!strcmp(argv[i], "--keep"))
            keep = argv[i + 1];
    }
    SetServerLogEnabled(false);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string root = keep.empty() ? (fs::temp_directory_path() / "vantor-server-bench").string() + "/" : keep + "/";
    if (keep.empty() || !fs::exists(root + "release/release-list.txt")) {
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
    ServerConfig config = DevelopmentServerConfig(root);
    GameServer server;
    std::string err = StartServer(server, config);
    if (!err.empty()) {
        fprintf(stderr, "server_bench: %s\n", err.c_str());
        return 1;
    }
    uint16_t port = server.host.port();

    {
        std::vector<std::unique_ptr<Client>> one;
        one.push_back(std::make_unique<Client>());
        for (uint64_t i = 0; i * 256 < sizeMiB; ++i) one[0]->wantedNames.push_back("big" + std::to_string(i) + ".bin");
        one[0]->net.connect("127.0.0.1", port);
        Report("1 client ", Run(server, one, 1));
        for (auto& c : one) c->net.close();
    }
    {
        std::vector<std::unique_ptr<Client>> crowd;
        for (int i = 0; i < clientCount; ++i) {
            crowd.push_back(std::make_unique<Client>());
            crowd.back()->wantedNames.push_back("crowd/file" + std::to_string(i) + ".bin");
            crowd.back()->net.connect("127.0.0.1", port);
        }
        char label[32];
        snprintf(label, sizeof label, "%d clients", clientCount);
        // One thread per client, as every launcher is its own process.
        Report(label, Run(server, crowd, clientCount));
        for (auto& c : crowd) c->net.close();
    }
    StopServer(server);
    if (keep.empty()) fs::remove_all(root);
    return 0;
}
