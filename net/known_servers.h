// KnownServers: the long-term keys that servers other than the official one presented on their
// first secured connection, per host and port, kept in one small text file so a new key is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

inline constexpr const char* KnownServersFileName = "known-servers.txt";
// A sound record holds one line of about 90 bytes per server; anything bigger is damage.
inline constexpr size_t KnownServersFileLimit = 1 << 20;

// What the record says about the key a server presents.
enum class KnownKeyVerdict : uint8_t {
    FirstVisit,  // nothing is recorded for this host and port
    Known,       // the key recorded for it
    Changed,     // only other keys (or an unreadable key) are recorded for it
    Unreadable,  // the record exists but cannot be read whole, so nothing can be trusted from it
};

// The record of other servers' keys. Without a file (the default) keys are kept for this run
// only. The file is read on every check, so an edit made while the launcher runs counts at the
// next connection. Main thread only.
class KnownServers {
public:
    void setRecordFile(std::string path) { recordPath = std::move(path); }
    const std::string& recordFile() const { return recordPath; }

    KnownKeyVerdict check(std::string_view host, uint16_t port, std::span<const uint8_t, 32> key) const;
    // Records the key for that host and port: the file gets one more line and is replaced whole.
    // False (error says why) when it could not be written; the key is then still kept for the
    // rest of this run.
    bool remember(std::string_view host, uint16_t port, std::span<const uint8_t, 32> key, std::error_code& error);

private:
    std::string recordPath;
    std::map<std::string, std::array<uint8_t, 32>> keptThisRun;
};

// The name a server is recorded under: the host in lower case (in brackets when it holds a
// colon, as an IPv6 address does), a colon and the port: "example.org:27778", "[::1]:4000".
std::string knownServerName(std::string_view host, uint16_t port);
