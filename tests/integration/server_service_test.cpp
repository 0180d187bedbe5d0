// vantor-server as a system service: the unit in server/contrib as systemd-analyze checks it and
// as the server reads its command line, and the notifications a Type=notify service sends
// (readiness, the watchdog, the stop) to a socket this test listens on as the manager would.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <regex>

#include "server/server_options.h"
#include "server/service_notify.h"
#include "tests/support/temp_folder.h"
#include "update_server_process.h"

namespace fs = std::filesystem;

namespace {

const fs::path Unit = fs::path(VANTOR_SOURCE_DIR) / "server/contrib/vantor-server.service";

// The unit's ExecStart= command, its continuation lines joined.
std::string ExecStart(const std::string& unit) {
    std::string joined = std::regex_replace(unit, std::regex("\\\\\n[ \t]*"), " ");
    std::smatch m;
    if (!std::regex_search(joined, m, std::regex("\nExecStart=([^\n]*)"))) return "";
    return m[1];
}

TEST(ServiceUnit, SystemdAnalyzeFindsNothingToSay) {
    if (std::system("command -v systemd-analyze >/dev/null") != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian's systemd package has it)";
    // The unit names the installed binary; the copy checked names the one just built, so the
    // check covers the program as well as the unit's keys.
    TempFolder temp("service-unit");
    std::string unit = ReadBytes(Unit);
    const std::string installed = "ExecStart=/usr/local/bin/vantor-server ";
    ASSERT_NE(unit.find(installed), std::string::npos);
    unit.replace(unit.find(installed), installed.size(),
                 "ExecStart=" + std::string(VANTOR_BIN_DIR) + "/vantor-server ");
    const fs::path copy = temp.root / "vantor-server.service", out = temp.root / "verify.txt";
    WriteBytes(copy, unit);
    int status = std::system(
        ("systemd-analyze verify " + shellQuote(copy.string()) + " >" + shellQuote(out.string()) + " 2>&1").c_str());
    EXPECT_EQ(status, 0) << ReadBytes(out);
    // Unknown keys and bad values are only warned about: any word from it is a fault.
    EXPECT_EQ(ReadBytes(out), "");
}

TEST(ServiceUnit, TheServerTakesItsCommandLine) {
    std::string command = ExecStart(ReadBytes(Unit));
    ASSERT_NE(command, "");
    // The manager's specifiers: the state folder's parent and the credentials folder.
    command = std::regex_replace(command, std::regex("%S"), "/var/lib");
    command = std::regex_replace(command, std::regex("%d"), "/run/credentials/vantor-server.service");
    std::vector<std::string> words;
    const std::regex word("[^ ]+");
    for (std::sregex_iterator it(command.begin(), command.end(), word), end; it != end; ++it)
        words.push_back(it->str());
    ASSERT_GT(words.size(), 1u);
    EXPECT_EQ(words[0], "/usr/local/bin/vantor-server");
    ServerCommand c;
    ASSERT_EQ(ParseServerCommandLine({words.begin() + 1, words.end()}, c), "") << command;
    EXPECT_EQ(c.kind, ServerCommandKind::Serve);
    EXPECT_EQ(c.config.dataFolder, "/var/lib/vantor-server");
    EXPECT_EQ(c.config.serverKeyFile, "/run/credentials/vantor-server.service/server.secret");
    EXPECT_EQ(c.config.metricsHost, "127.0.0.1");  // never on the players' address by default
}

// A Unix datagram socket at a path, as a service manager listens for notifications.
struct NotifySocket {
    int fd = -1;
    explicit NotifySocket(const fs::path& path) {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~NotifySocket() {
        if (fd >= 0) close(fd);
    }
    // The next datagram, or empty after `seconds` without one.
    std::string next(double seconds) {
        timeval timeout{static_cast<time_t>(seconds),
                        static_cast<suseconds_t>((seconds - static_cast<int>(seconds)) * 1e6)};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }
};

TEST(ServiceNotify, ReadyWatchdogAndStoppingReachTheManager) {
    TempFolder temp("service-notify");
    WriteBytes(temp.root / "source" / "vantor.exe", "game");
    ASSERT_EQ(publishRelease(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, temp.root / "source", temp.root / "release", "1"), "");
    NotifySocket manager(temp.root / "notify");
    ASSERT_GE(manager.fd, 0) << std::strerror(errno);

    // A 400 ms watchdog: the server feeds it every 200 ms.
    setenv("NOTIFY_SOCKET", (temp.root / "notify").c_str(), 1);
    setenv("WATCHDOG_USEC", "400000", 1);
    ServerProcess server;
    std::string started = server.start(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, temp.root / "release", temp.root / "data",
                                       {"--network-threads", "2"});
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    ASSERT_EQ(started, "");

    std::string ready = manager.next(10);
    EXPECT_NE(ready.find("READY=1\n"), std::string::npos) << ready;
    EXPECT_NE(ready.find("STATUS=listening on 127.0.0.1:" + std::to_string(server.port)), std::string::npos) << ready;
    int fed = 0;
    const double until = MonotonicSeconds() + 5;
    while (fed < 3 && MonotonicSeconds() < until) {
        std::string message = manager.next(1);
        if (message == "WATCHDOG=1") ++fed;
    }
    EXPECT_EQ(fed, 3) << server.logText();

    kill(server.pid, SIGTERM);
    std::string message;
    do message = manager.next(10);
    while (message == "WATCHDOG=1");
    EXPECT_NE(message.find("STOPPING=1"), std::string::npos) << message;
    int status = 0;
    ASSERT_EQ(waitpid(server.pid, &status, 0), server.pid);
    server.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(server.logText().find("stopped\n"), std::string::npos) << server.logText();
}

// The watchdog is fed only while every network thread turns: a stuck one starves it, so the
// manager restarts a server that no longer serves, and feeding resumes once it turns again.
TEST(ServiceNotify, AStuckNetworkThreadStarvesTheWatchdog) {
    TempFolder temp("service-watchdog");
    NotifySocket manager(temp.root / "notify");
    ASSERT_GE(manager.fd, 0) << std::strerror(errno);
    GameServer server;  // never started: its threads turn only when this test says so
    for (int i = 0; i < 2; ++i) server.threads.push_back(std::make_unique<NetworkThread>());
    setenv("NOTIFY_SOCKET", (temp.root / "notify").c_str(), 1);
    setenv("WATCHDOG_USEC", "200000", 1);
    ServiceWatchdog watchdog;
    const std::atomic<bool> stopping{false};  // the server never stops here
    watchdog.start(server, stopping);  // sd_notify reads NOTIFY_SOCKET at each message: it stays set until the stop

    std::atomic<bool> turning{true};
    std::thread first([&] {
        while (turning) {
            ++server.threads[0]->turns;
            SleepMilliseconds(10);
        }
    });
    // The second thread turned before the first feed, and never since.
    EXPECT_EQ(manager.next(2), "WATCHDOG=1");
    EXPECT_EQ(manager.next(0.6), "") << "fed while a network thread made no turn";
    std::thread second([&] {
        while (turning) {
            ++server.threads[1]->turns;
            SleepMilliseconds(10);
        }
    });
    EXPECT_EQ(manager.next(2), "WATCHDOG=1");
    turning = false;
    first.join();
    second.join();
    watchdog.stop();
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
}

}  // namespace
