// vantor-server and vantor-release run as the operator runs them, from build/bin, for the
// updater's integration tests and benchmark: a release published from a folder, a server on
// a free loopback port with its log in a file.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/clock.h"
#include "tests/support/child_process.h"

inline std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Publishes source as version into release with the development signing key. Empty on
// success, else the tool's output.
inline std::string publishRelease(const std::string& binDir, const std::string& sourceDir,
                                  const std::filesystem::path& source, const std::filesystem::path& release,
                                  const std::string& version, const std::vector<std::string>& mirrors = {}) {
    std::filesystem::path log = release.string() + ".log";
    std::string command = shellQuote(binDir + "/vantor-release") + " publish " + shellQuote(source.string()) + " " +
                          shellQuote(release.string()) + " --version " + shellQuote(version) + " --signing-key " +
                          shellQuote(sourceDir + "/server/dev-keys/update-signing.secret");
    for (const std::string& mirror : mirrors) command += " --mirror " + shellQuote(mirror);
    command += " >" + shellQuote(log.string()) + " 2>&1";
    if (std::system(command.c_str()) == 0) return "";
    std::ifstream in(log);
    return "vantor-release failed: " +
           std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A vantor-server child process on 127.0.0.1 (or listenHost) with a port of the system's choosing.
struct ServerProcess {
    pid_t pid = -1;
    uint16_t port = 0;
    std::filesystem::path log;
    std::string listenHost = "127.0.0.1";
    std::vector<std::string> wrapper;  // A command that runs the server (e.g. in a network namespace)

    // Starts the server on release with its data in dataDir, and `extra` arguments after the
    // others; empty on success.
    std::string start(const std::string& binDir, const std::string& sourceDir, const std::filesystem::path& release,
                      const std::filesystem::path& dataDir, const std::vector<std::string>& extra = {}) {
        log = dataDir.string() + ".log";
        std::filesystem::create_directories(dataDir);
        std::filesystem::remove(log);  // A log of an earlier run would name its old port
        std::string server = binDir + "/vantor-server";
        std::string documents = sourceDir + "/demo/documents";
        std::string key = sourceDir + "/server/dev-keys/server.secret";
        std::string releaseText = release.string(), dataText = dataDir.string(), logText = log.string();
        std::vector<std::string> args = wrapper;
        for (std::string a :
             {server, std::string("--listen"), listenHost + ":0", std::string("--release"), releaseText,
              std::string("--data"), dataText, std::string("--documents"), documents, std::string("--server-key"), key})
            args.push_back(a);
        args.insert(args.end(), extra.begin(), extra.end());
        pid = StartChild(args, [&] {
            FILE* out = std::freopen(logText.c_str(), "w", stdout);
            (void)out;
            dup2(fileno(stdout), 2);
        });
        if (pid < 0) return "fork failed";
        double giveUpAt = MonotonicSeconds() + 20;
        while (MonotonicSeconds() < giveUpAt) {
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::string listening = "listening on " + listenHost + ":";
            size_t at = text.find(listening);
            if (at != std::string::npos) {
                port = static_cast<uint16_t>(std::stoi(text.substr(at + listening.size())));
                return "";
            }
            if (ChildEnded(pid)) return "vantor-server ended: " + text;
            SleepMilliseconds(10);
        }
        return "vantor-server did not start listening";
    }

    // The log so far (what the server printed).
    std::string logText() const {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Whether the process is still running.
    bool running() { return !ChildEnded(pid); }

    void stop() { StopChild(pid); }
    ~ServerProcess() { stop(); }
};
