// What every abuse case starts from: a real vantor-server process on a one-file release in the
// case's own folder, and the clock for the figures each case prints.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/integration/update_server_process.h"
#include "tests/support/temp_folder.h"

inline double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

class AbuseCase : public ::testing::Test {
protected:
    explicit AbuseCase(const std::string& name) : dir(name) {}

    TempFolder dir;
    ServerProcess server;

    // Publishes the release and starts the server with `options`; empty on success.
    std::string startServer(const std::vector<std::string>& options = {}) {
        WriteBytes(dir.path("source/vantor.exe"), "game");
        std::string err =
            publishRelease(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, dir.path("source"), dir.path("release"), "1.0");
        if (!err.empty()) return err;
        return server.start(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, dir.path("release"), dir.path("data"), options);
    }
};
