// A WAN path for tests and benches: a player's and a server's network namespace, each with a
// TUN device, joined by wan-forwarder (delay, rate, drop-tail queue, loss); needs root.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/child_process.h"

// What the path does to every packet, in each direction.
struct WanPath {
    double delayMs = 0;                 // One way
    double rateMbit = 1000;             // The line's rate; 0 for none
    uint64_t queueBytes = 1500 * 1000;  // Drop-tail queue in front of the line (a thousand full packets)
    double loss = 0;                    // Fraction of packets lost at random
};

class WanLink {
public:
    std::string playerNs, serverNs;  // Namespace names, unique to this process
    const std::string playerAddress = "10.77.0.1", serverAddress = "10.77.0.2";
    static constexpr const char* Device = "wan0";  // The TUN device's name in both namespaces

    // Why this machine cannot have the link (not root, no TUN, no ip), or empty.
    static std::string unavailableReason() {
        if (geteuid() != 0) return "needs root, for network namespaces and TUN devices";
        if (access("/dev/net/tun", R_OK | W_OK) != 0) return "no /dev/net/tun";
        if (std::system("ip -V >/dev/null 2>&1") != 0) return "no ip command (iproute2)";
        return "";
    }

    // Makes both namespaces and their devices and addresses; the path carries nothing until
    // setPath. Empty on success, else what failed.
    std::string start(const std::string& forwarderPath) {
        forwarder = forwarderPath;
        static std::atomic<int> made{0};
        std::string base = "vwan" + std::to_string(getpid()) + "-" + std::to_string(made++);
        playerNs = base + "p";
        serverNs = base + "s";
        for (const auto& [ns, self, peer] :
             {std::tuple{playerNs, playerAddress, serverAddress}, std::tuple{serverNs, serverAddress, playerAddress}}) {
            if (!run("ip netns add " + ns)) return "cannot make the namespace " + ns;
            created.push_back(ns);
            const std::string in = "ip -n " + ns + " ";
            if (!run(in + "link set lo up") || !run(in + "tuntap add dev " + Device + " mode tun") ||
                !run(in + "link set " + Device + " txqueuelen 10000 up") ||
                !run(in + "addr add " + self + " peer " + peer + " dev " + Device))
                return "cannot set up the TUN device in " + ns;
        }
        return "";
    }

    // (Re)starts the forwarder with these settings; empty once packets flow both ways (the
    // forwarder proves each device sends before it says it is ready).
    std::string setPath(const WanPath& path) {
        stopForwarder();
        int out[2];
        if (pipe(out) != 0) return "pipe failed";
        std::vector<std::string> args = {forwarder,
                                         "/run/netns/" + playerNs,
                                         Device,
                                         "/run/netns/" + serverNs,
                                         Device,
                                         "--delay-ms",
                                         std::to_string(path.delayMs),
                                         "--rate-mbit",
                                         std::to_string(path.rateMbit),
                                         "--queue-bytes",
                                         std::to_string(path.queueBytes),
                                         "--loss",
                                         std::to_string(path.loss),
                                         "--seed",
                                         std::to_string(++seed),
                                         "--addresses",
                                         playerAddress,
                                         serverAddress};
        forwarderPid = StartChild(args, [&] {
            dup2(out[1], 1);
            close(out[0]);
        });
        close(out[1]);
        char text[16] = {};
        pollfd poller{out[0], POLLIN, 0};
        ssize_t got = poll(&poller, 1, 15000) == 1 ? read(out[0], text, sizeof text - 1) : -1;
        close(out[0]);
        if (got <= 0 || std::string(text).rfind("ready", 0) != 0) {
            stopForwarder();
            return "wan-forwarder did not start (" + forwarder + ")";
        }
        return "";
    }

    // Moves the calling thread (and the threads and sockets it makes afterwards) into the
    // player's namespace.
    bool enterPlayer() const { return enter(playerNs); }
    bool enterServer() const { return enter(serverNs); }

    // A TCP port nobody in the server's namespace listens on, for a program that cannot take 0.
    uint16_t freeServerPort() const {
        uint16_t port = 0;
        std::thread probe([&] {
            if (!enter(serverNs)) return;
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            socklen_t length = sizeof address;
            if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
                port = ntohs(address.sin_port);
            if (s >= 0) close(s);
        });
        probe.join();
        return port;
    }

    // The command line that runs `command` in the server's (or the player's) namespace.
    std::vector<std::string> inServer(std::vector<std::string> command) const { return within(serverNs, command); }
    std::vector<std::string> inPlayer(std::vector<std::string> command) const { return within(playerNs, command); }
    std::string shellInServer(const std::string& command) const { return "ip netns exec " + serverNs + " " + command; }
    std::string shellInPlayer(const std::string& command) const { return "ip netns exec " + playerNs + " " + command; }

    // Stops the forwarder and removes the namespaces, and with them their devices.
    void stop() {
        stopForwarder();
        for (const std::string& ns : created) run("ip netns del " + ns);
        created.clear();
    }
    ~WanLink() { stop(); }

private:
    std::string forwarder;
    pid_t forwarderPid = -1;
    unsigned seed = 0;
    std::vector<std::string> created;

    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
    static bool enter(const std::string& ns) {
        int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) close(fd);
        return ok;
    }
    static std::vector<std::string> within(const std::string& ns, std::vector<std::string> command) {
        std::vector<std::string> full = {"ip", "netns", "exec", ns};
        full.insert(full.end(), command.begin(), command.end());
        return full;
    }
    void stopForwarder() { StopChild(forwarderPid); }
};
