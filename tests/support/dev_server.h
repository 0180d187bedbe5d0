// The server set-up shared by the in-process server tests and the server benchmark: a free
// loopback port, data and release under one folder, the demo's documents and the development key.
#pragma once

#include <string>

#include "server/game_server.h"

// root ends in "/"; the data and release folders are root + "data" and root + "release".
// Needs VANTOR_SOURCE_DIR (the checkout, for the documents and the key).
inline ServerConfig DevelopmentServerConfig(const std::string& root) {
    ServerConfig config;
    config.port = 0;
    config.dataFolder = root + "data";
    config.releaseFolder = root + "release";
    config.documentsFolder = std::string(VANTOR_SOURCE_DIR) + "/demo/documents";
    config.serverKeyFile = std::string(VANTOR_SOURCE_DIR) + "/server/dev-keys/server.secret";
    return config;
}
