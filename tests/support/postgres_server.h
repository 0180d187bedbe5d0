// A PostgreSQL server of the test's own: a fresh cluster in a temporary folder, reachable only
// through a Unix socket there (no TCP port), run as an unprivileged user when the test is root.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

struct PostgresTestServer {
    std::unique_ptr<TempFolder> temp;
    std::string binDir, dataDir, socketDir, logFile, commandLog, error;
    uid_t uid = 0;
    gid_t gid = 0;
    bool running = false;
    int databases = 0;
    mutable int outputs = 0;

    // The newest installed server's programs; empty when PostgreSQL is not installed.
    static std::string FindBinDir() {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
            if (std::filesystem::exists(e.path() / "bin" / "initdb")) found.push_back((e.path() / "bin").string());
        std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        return found.empty() ? "" : found.back();
    }

    // Runs the program (as the unprivileged user when we are root) and waits; its exit status.
    int run(const std::vector<std::string>& args, const std::string& output) const {
        pid_t pid = StartChild(args, [&] {
            FILE* out = std::freopen(output.c_str(), "a", stdout);
            (void)out;
            dup2(fileno(stdout), 2);
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
            // pg_ctl's server keeps its working folder; the test's may be unreadable to this user.
            if (chdir(dataDir.substr(0, dataDir.rfind('/')).c_str()) != 0) _exit(126);
        });
        if (pid < 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Makes and starts the cluster; false (with `error`) when it cannot.
    bool start() {
        binDir = FindBinDir();
        if (binDir.empty()) {
            error = "PostgreSQL is not installed (scripts/bootstrap installs it)";
            return false;
        }
        temp = std::make_unique<TempFolder>("postgres");
        dataDir = temp->path("cluster");
        socketDir = temp->path("socket");
        logFile = temp->path("postgres.log");  // Written by the server itself
        commandLog = temp->path("commands.log");
        std::filesystem::create_directories(socketDir);
        if (geteuid() == 0) {
            // The server refuses to run as root; the folder is handed to "nobody" instead.
            const passwd* pw = getpwnam("nobody");
            if (!pw) {
                error = "no user \"nobody\" to run PostgreSQL as";
                return false;
            }
            uid = pw->pw_uid;
            gid = pw->pw_gid;
            for (const std::string& p : {temp->root.string(), socketDir})
                if (chown(p.c_str(), uid, gid) != 0) {
                    error = "couldn't hand " + p + " to nobody";
                    return false;
                }
        }
        if (run({binDir + "/initdb", "-D", dataDir, "-U", "vantor", "--auth=trust", "-E", "UTF8", "--locale=C", "-N"},
                commandLog) != 0) {
            error = "initdb failed: " + ReadBytes(commandLog);
            return false;
        }
        std::string options = "-c listen_addresses='' -c unix_socket_directories='" + socketDir + "' -c fsync=off";
        if (run({binDir + "/pg_ctl", "-D", dataDir, "-l", logFile, "-o", options, "-w", "-t", "60", "start"},
                commandLog) != 0) {
            error = "pg_ctl start failed: " + ReadBytes(commandLog) + ReadBytes(logFile);
            return false;
        }
        running = true;
        return true;
    }

    // A fresh database on this server, as a URI for --database.
    std::string newDatabase() {
        std::string name = "vantor_test_" + std::to_string(++databases);
        std::string out = commandLog;
        if (run({binDir + "/psql", "-h", socketDir, "-U", "vantor", "-d", "postgres", "-q", "-c",
                 "CREATE DATABASE " + name},
                out) != 0) {
            error = "CREATE DATABASE failed: " + ReadBytes(out);
            return "";
        }
        return uri(name);
    }

    std::string uri(const std::string& database) const {
        return "postgresql://vantor@/" + database + "?host=" + socketDir;
    }

    // Runs one SQL statement through psql on the database; its output (for checks on raw rows).
    std::string sql(const std::string& database, const std::string& statement) const {
        std::string out = temp->path("psql-out-" + std::to_string(++outputs) + ".log");
        run({binDir + "/psql", "-h", socketDir, "-U", "vantor", "-d", database, "-At", "-c", statement}, out);
        return ReadBytes(out);
    }

    // Stops the server at once, as a crash would; restart() brings it back on the same socket.
    void stop() {
        if (!running) return;
        run({binDir + "/pg_ctl", "-D", dataDir, "-m", "immediate", "-w", "stop"}, commandLog);
        running = false;
    }
    bool restart() {
        std::string options = "-c listen_addresses='' -c unix_socket_directories='" + socketDir + "' -c fsync=off";
        running =
            run({binDir + "/pg_ctl", "-D", dataDir, "-l", logFile, "-o", options, "-w", "start"}, commandLog) == 0;
        return running;
    }

    ~PostgresTestServer() { stop(); }
};

// One PostgreSQL server per test program, started when first asked for; each case makes a
// database of its own on it.
inline PostgresTestServer& SharedPostgres() {
    static PostgresTestServer server;
    static bool started = server.start();
    (void)started;
    return server;
}
