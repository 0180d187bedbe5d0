// wan-forwarder: the link between two network namespaces for the WAN tests and benches. It
// attaches to one TUN device in each and moves every IP packet across, one thread a direction,
// as a path of the given rate would: a drop-tail queue in front of the line, the line's
// serialisation, then the one-way delay; random loss before the queue.
//
//   wan-forwarder NETNS_A DEV_A NETNS_B DEV_B [--delay-ms D] [--rate-mbit R] [--queue-bytes Q]
//                 [--loss FRACTION] [--seed N]
// NETNS_* are namespace files (/run/netns/NAME); the devices are persistent TUN devices made
// there beforehand. Prints "ready" once both are attached; runs until it is signalled.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct LinkSettings {
    double delayMs = 0;
    double rateMbit = 1000;  // 0: no limit
    uint64_t queueBytes = 1500 * 1000;
    double loss = 0;
    uint64_t seed = 1;
};

int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Attaches to the TUN device `name` in the namespace at nsPath; -1 with a message on failure.
int attachTun(const char* nsPath, const char* name) {
    int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int ns = open(nsPath, O_RDONLY | O_CLOEXEC);
    if (home < 0 || ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "wan-forwarder: cannot enter %s: %s\n", nsPath, std::strerror(errno));
        return -1;
    }
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (fd < 0 || ioctl(fd, TUNSETIFF, &request) != 0) {
        std::fprintf(stderr, "wan-forwarder: cannot attach to %s in %s: %s\n", name, nsPath, std::strerror(errno));
        fd = -1;
    }
    if (setns(home, CLONE_NEWNET) != 0) fd = -1;
    close(home);
    close(ns);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

struct Packet {
    int64_t due = 0;  // When it leaves the far end of the line
    std::vector<uint8_t> bytes;
};

// One direction: reads from `in`, writes to `out` when each packet is due.
void runDirection(int in, int out, LinkSettings link) {
    std::mt19937_64 random(link.seed);
    std::uniform_real_distribution<double> uniform(0, 1);
    const int64_t delay = int64_t(link.delayMs * 1e6);
    const double nsPerByte = link.rateMbit > 0 ? 8000.0 / link.rateMbit : 0;
    int64_t lineFree = 0;  // When the line finishes sending what it holds
    std::deque<Packet> inFlight;
    std::vector<std::vector<uint8_t>> spare;
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        int64_t now = nowNs();
        while (!inFlight.empty() && inFlight.front().due <= now) {
            Packet& p = inFlight.front();
            // A full device queue on the far side drops the packet, as a router's would.
            if (write(out, p.bytes.data(), p.bytes.size()) < 0 && errno != EAGAIN) return;
            spare.push_back(std::move(p.bytes));
            inFlight.pop_front();
        }
        timespec wait{0, 100000000};
        if (!inFlight.empty()) {
            int64_t left = std::max<int64_t>(inFlight.front().due - now, 0);
            wait = {time_t(left / 1000000000), long(left % 1000000000)};
        }
        pollfd poller{in, POLLIN, 0};
        if (ppoll(&poller, 1, &wait, nullptr) < 0 && errno != EINTR) return;
        if (!(poller.revents & POLLIN)) continue;
        for (int reads = 0; reads < 64; ++reads) {
            ssize_t got = read(in, buffer.data(), buffer.size());
            if (got <= 0) break;
            now = nowNs();
            if (link.loss > 0 && uniform(random) < link.loss) continue;
            const int64_t backlogNs = std::max<int64_t>(lineFree - now, 0);
            if (nsPerByte > 0 && double(backlogNs) / nsPerByte + double(got) > double(link.queueBytes)) continue;
            lineFree = std::max(lineFree, now) + int64_t(double(got) * nsPerByte);
            Packet p;
            if (!spare.empty()) {
                p.bytes = std::move(spare.back());
                spare.pop_back();
            }
            p.bytes.assign(buffer.begin(), buffer.begin() + got);
            p.due = (nsPerByte > 0 ? lineFree : now) + delay;
            inFlight.push_back(std::move(p));
        }
    }
}

bool parseSettings(int argc, char** argv, LinkSettings& link) {
    for (int i = 5; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (a == "--delay-ms")
            link.delayMs = std::atof(value);
        else if (a == "--rate-mbit")
            link.rateMbit = std::atof(value);
        else if (a == "--queue-bytes")
            link.queueBytes = std::strtoull(value, nullptr, 10);
        else if (a == "--loss")
            link.loss = std::atof(value);
        else if (a == "--seed")
            link.seed = std::strtoull(value, nullptr, 10);
        else
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    LinkSettings link;
    if (argc < 5 || !parseSettings(argc, argv, link)) {
        std::fprintf(stderr,
                     "usage: wan-forwarder NETNS_A DEV_A NETNS_B DEV_B [--delay-ms D] [--rate-mbit R] "
                     "[--queue-bytes Q] [--loss FRACTION] [--seed N]\n");
        return 2;
    }
    prctl(PR_SET_TIMERSLACK, 1UL);  // Delays to the microsecond, not the default 50
    int a = attachTun(argv[1], argv[2]);
    int b = attachTun(argv[3], argv[4]);
    if (a < 0 || b < 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    LinkSettings back = link;
    back.seed = link.seed * 2 + 1;
    std::thread there(runDirection, a, b, link);
    runDirection(b, a, back);
    there.join();
    return 1;
}
