// vantor-server: the reference online server (account link and update service), and its
// ban/unban admin commands.
#include "server/server_options.h"
#include "server/service_notify.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>

namespace {

// The signal handlers set these two flags and do nothing else; the work happens in ordinary
// threads that read them.
std::atomic<bool> stopRequested{false};
std::atomic<bool> reloadRequested{false};

extern "C" void OnStopSignal(int) { stopRequested.store(true); }
extern "C" void OnReloadSignal(int) { reloadRequested.store(true); }

// Whole seconds since the Unix epoch, by the system clock; a ban is recorded with this time.
int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    ServerCommand command;
    std::string err = ParseServerCommandLine(args, command);
    if (!err.empty()) {
        std::cerr << "vantor-server: " << err << "\n" << ServerUsage();
        return 2;
    }
    if (command.kind == ServerCommandKind::Help) {
        std::cout << ServerUsage();
        return 0;
    }
    // Both admin commands work on the account store directly and exit without starting a server.
    if (command.kind == ServerCommandKind::Ban || command.kind == ServerCommandKind::Unban) {
        AccountStore store;
        err = OpenAccountStore(store, command.config.dataFolder, command.config.databaseUri, 1);
        if (!err.empty()) {
            std::cerr << "vantor-server: " << err << "\n";
            return 1;
        }
        if (command.kind == ServerCommandKind::Ban) {
            // False can mean a failed store or an unknown user; StoreFailed tells which message is
            // right.
            if (!BanUser(store, command.user, command.reason, command.bannedBy, command.until, Now())) {
                if (StoreFailed(store))
                    std::cerr << "vantor-server: " << StoreError(store) << "\n";
                else
                    std::cerr << "vantor-server: there is no user " << command.user << "\n";
                return 1;
            }
            // An end time of 0 stands for a ban without end; any other value is printed as the
            // plain number.
            std::cout << "Banned " << command.user
                      << (command.until == 0 ? " permanently" : " until " + std::to_string(command.until)) << "\n";
        } else {
            if (!UnbanUser(store, command.user)) {
                if (StoreFailed(store)) {
                    std::cerr << "vantor-server: " << StoreError(store) << "\n";
                    return 1;
                }
                std::cerr << "vantor-server: " << command.user << " is not banned (or doesn't exist)\n";
                return 1;
            }
            std::cout << "Lifted the ban of " << command.user << "\n";
        }
        return 0;
    }

    // Installed before the server starts, so a stop signal during startup is remembered in the
    // flag and the network threads end at their first check.
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a mail command that stops reading must not end the server
#endif
#ifdef SIGHUP
    std::signal(SIGHUP, OnReloadSignal);  // the operator's "look at the release folder now"
#endif
    GameServer server;
    // Set before StartServer, so the watch has the flag from the beginning; the flag is a global
    // and outlives the server.
    server.releaseWatch.reloadAsked = &reloadRequested;
    err = StartServer(server, command.config);
    if (!err.empty()) {
        std::cerr << "vantor-server: " << err << "\n";
        return 1;
    }
    // Reached only once the server listens. The port is asked of the server, since a configured
    // port of 0 lets the system choose one.
    NotifyReady("listening on " + command.config.listenHost + ":" + std::to_string(server.port()));
    ServiceWatchdog watchdog;
    watchdog.start(server, stopRequested);
    // Blocks until a stop is requested and every network thread has ended.
    RunServer(server, stopRequested);
    NotifyStopping();
    // The watchdog was given the server, so it is stopped before StopServer takes the server down.
    watchdog.stop();
    ServerLog("stopping");
    StopServer(server);
    ServerLog("stopped");
    return 0;
}
