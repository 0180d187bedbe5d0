// vantor-server's command line: serving options, and the ban and unban admin commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/game_server.h"

enum class ServerCommandKind { Serve = 0, Ban = 1, Unban = 2, Help = 3 };

struct ServerCommand {
    ServerCommandKind kind = ServerCommandKind::Serve;
    ServerConfig config;
    std::string user, reason, bannedBy;
    int64_t until = 0;  // 0 = permanent
};

// The usage text printed by --help and after a command-line error.
std::string ServerUsage();

// Parses the arguments after the program name. Returns an error sentence or empty.
std::string ParseServerCommandLine(const std::vector<std::string>& args, ServerCommand& command);

// Splits "HOST:PORT" (PORT 0..65535; a bare HOST keeps the default port). False when malformed.
bool ParseListenAddress(const std::string& text, std::string& host, uint16_t& port);
