// http_bench: how fast this system's HttpTransfers takes a file from an HTTP server: the file as
// one whole GET, or cut into ranges fetched at once, each way three times, in MiB/s. With
// tests/with-nginx serving the file on loopback:
//   tests/with-nginx sh -c 'head -c 268435456 /dev/urandom >"$VANTOR_TEST_HTTP_ROOT/big.bin" &&
//     build/bin/http_bench --url "$VANTOR_TEST_HTTP_URL/big.bin" --bytes 268435456 &&
//     tests/with-wine build-windows/bin/http_bench.exe --url "$VANTOR_TEST_HTTP_URL/big.bin" --bytes 268435456'
// (the Windows build takes -DVANTOR_BUILD_BENCH=ON for it).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "platform/http_transfers.h"

namespace {

constexpr int Rounds = 3;

// Seconds to take bytes from url as one GET (ranges 0) or as that many ranges at once; negative
// when a transfer failed (said on standard error).
double Fetch(const std::string& url, uint64_t bytes, int ranges) {
    HttpTransfers http;
    auto start = std::chrono::steady_clock::now();
    if (ranges == 0) {
        http.get(url, bytes);
    } else {
        uint64_t piece = (bytes + ranges - 1) / ranges;
        for (uint64_t offset = 0; offset < bytes; offset += piece)
            http.getRange(url, offset, static_cast<size_t>(std::min(piece, bytes - offset)));
    }
    uint64_t taken = 0;
    bool failed = false;
    std::vector<HttpResult> done;
    while (http.active() > 0) {
        done.clear();
        http.poll(done, 100);
        for (const HttpResult& r : done) {
            if (!r.ok) std::fprintf(stderr, "http_bench: %s\n", r.problem.c_str());
            failed = failed || !r.ok;
            taken += r.body.size();
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return failed || taken != bytes ? -1 : seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::string url;
    uint64_t bytes = 0;
    int ranges = 4;
    const std::vector<BenchOption> options = {
        {"--url", "URL", AnyText(url)},
        {"--bytes", "N", WholeNumber<uint64_t>(bytes, 1, uint64_t(1) << 34)},
        {"--ranges", "K", WholeNumber(ranges, 1, 64)},
    };
    int code = ParseBenchOptions(argc, argv, "http_bench", options,
                                 "--url names a file of exactly --bytes bytes; --ranges K (4) is how many\n"
                                 "ranges of it the ranged rounds fetch at once.\n");
    if (code >= 0) return code;
    if (url.empty() || bytes == 0) {
        std::fprintf(stderr, "http_bench: --url and --bytes are needed\n");
        return 2;
    }
    std::printf("%-24s %10s\n", "transfer", "MiB/s");
    for (int way : {0, ranges}) {
        for (int round = 0; round < Rounds; ++round) {
            double seconds = Fetch(url, bytes, way);
            if (seconds < 0) return 1;
            std::string name = way == 0 ? "one GET" : std::to_string(way) + " ranges at once";
            std::printf("%-24s %10.1f\n", name.c_str(), static_cast<double>(bytes) / seconds / 1048576.0);
        }
    }
    return 0;
}
