// wan-forwarder: the link between two network namespaces for the WAN tests and benches. It
// attaches to one TUN device in each and moves every IP packet across, one thread a direction,
// as a path of the given rate would: a drop-tail queue in front of the line, the line's
// serialisation, then the one-way delay; random loss before the queue.
//
//   wan-forwarder NETNS_A DEV_A NETNS_B DEV_B [--delay-ms D] [--rate-mbit R] [--queue-bytes Q]
//                 [--loss FRACTION] [--seed N] [--addresses ADDR_A ADDR_B]
// NETNS_* are namespace files (/run/netns/NAME); the devices are persistent TUN devices made
// there beforehand. Prints "ready" once both are attached and, given their addresses, once
// each carries packets out; runs until it is signalled.
//
// A device gains its carrier when the forwarder attaches, but the kernel starts its transmit
// queue only later, from deferred link-state work that can lag by up to a second; until then
// everything sent through it is dropped. So with --addresses the forwarder writes an echo
// request into each device, as if from its peer, and waits for the echo reply to come out.
#include <arpa/inet.h>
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
    std::string addressA, addressB;  // For the probe; empty: none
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

uint16_t internetChecksum(const uint8_t* bytes, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2) sum += uint32_t(bytes[i]) << 8 | bytes[i + 1];
    if (size % 2) sum += uint32_t(bytes[size - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

constexpr uint16_t ProbeId = 0x5657;

// An IPv4 echo request from `from` to `to`, as the device would receive it from its peer.
std::vector<uint8_t> echoRequest(in_addr from, in_addr to, uint16_t sequence) {
    std::vector<uint8_t> p(20 + 8 + 8, 0);
    p[0] = 0x45;
    p[2] = uint8_t(p.size() >> 8);
    p[3] = uint8_t(p.size());
    p[8] = 64;  // Time to live
    p[9] = 1;   // ICMP
    std::memcpy(&p[12], &from, 4);
    std::memcpy(&p[16], &to, 4);
    uint16_t sum = internetChecksum(p.data(), 20);
    p[10] = uint8_t(sum >> 8);
    p[11] = uint8_t(sum);
    uint8_t* icmp = &p[20];
    icmp[0] = 8;  // Echo request
    icmp[4] = ProbeId >> 8;
    icmp[5] = ProbeId & 0xff;
    icmp[6] = uint8_t(sequence >> 8);
    icmp[7] = uint8_t(sequence);
    sum = internetChecksum(icmp, p.size() - 20);
    icmp[2] = uint8_t(sum >> 8);
    icmp[3] = uint8_t(sum);
    return p;
}

bool isProbeReply(const uint8_t* p, ssize_t size) {
    if (size < 28 || (p[0] >> 4) != 4 || p[9] != 1) return false;
    const uint8_t* icmp = p + (p[0] & 0x0f) * 4;
    return icmp + 8 <= p + size && icmp[0] == 0 && (uint16_t(icmp[4]) << 8 | icmp[5]) == ProbeId;
}

// Waits until each device sends out the reply to an echo request written into it (one every
// 10 ms); whatever else comes out meanwhile is dropped, as a link not yet up would. False
// after ten seconds without.
bool probeBothWays(int a, int b, const LinkSettings& link) {
    in_addr addressA{}, addressB{};
    if (inet_pton(AF_INET, link.addressA.c_str(), &addressA) != 1 ||
        inet_pton(AF_INET, link.addressB.c_str(), &addressB) != 1) {
        std::fprintf(stderr, "wan-forwarder: --addresses takes two IPv4 addresses\n");
        return false;
    }
    struct Side {
        int fd;
        in_addr self, peer;
        bool carried = false;
    } sides[2] = {{a, addressA, addressB}, {b, addressB, addressA}};
    std::vector<uint8_t> buffer(65536);
    const int64_t deadline = nowNs() + 10'000'000'000;
    for (uint16_t sequence = 0; nowNs() < deadline; ++sequence) {
        for (Side& side : sides) {
            if (side.carried) continue;
            std::vector<uint8_t> request = echoRequest(side.peer, side.self, sequence);
            if (write(side.fd, request.data(), request.size()) < 0 && errno != EAGAIN) return false;
        }
        const int64_t next = nowNs() + 10'000'000;
        while (nowNs() < next) {
            pollfd pollers[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            int64_t left = next - nowNs();
            timespec wait{0, long(std::max<int64_t>(left, 0))};
            if (ppoll(pollers, 2, &wait, nullptr) < 0 && errno != EINTR) return false;
            for (int i = 0; i < 2; ++i) {
                if (!(pollers[i].revents & POLLIN)) continue;
                ssize_t got;
                while ((got = read(sides[i].fd, buffer.data(), buffer.size())) > 0)
                    if (isProbeReply(buffer.data(), got)) sides[i].carried = true;
            }
        }
        if (sides[0].carried && sides[1].carried) return true;
    }
    std::fprintf(stderr, "wan-forwarder: a device sent nothing out for ten seconds\n");
    return false;
}

bool parseSettings(int argc, char** argv, LinkSettings& link) {
    for (int i = 5; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (a == "--addresses") {
            if (i + 1 >= argc) return false;
            link.addressA = value;
            link.addressB = argv[++i];
        } else if (a == "--delay-ms")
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
    return link.addressA.empty() == link.addressB.empty();
}

}  // namespace

int main(int argc, char** argv) {
    LinkSettings link;
    if (argc < 5 || !parseSettings(argc, argv, link)) {
        std::fprintf(stderr,
                     "usage: wan-forwarder NETNS_A DEV_A NETNS_B DEV_B [--delay-ms D] [--rate-mbit R] "
                     "[--queue-bytes Q] [--loss FRACTION] [--seed N] [--addresses ADDR_A ADDR_B]\n");
        return 2;
    }
    prctl(PR_SET_TIMERSLACK, 1UL);  // Delays to the microsecond, not the default 50
    int a = attachTun(argv[1], argv[2]);
    int b = attachTun(argv[3], argv[4]);
    if (a < 0 || b < 0) return 1;
    if (!link.addressA.empty() && !probeBothWays(a, b, link)) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    LinkSettings back = link;
    back.seed = link.seed * 2 + 1;
    std::thread there(runDirection, a, b, link);
    runDirection(b, a, back);
    there.join();
    return 1;
}
