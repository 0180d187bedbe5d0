// AddressLimits: what one source address may hold and try on vantor-server, shared by every
// network thread: connections held at once, and a budget of connection attempts per second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

struct AddressLimitSettings {
    size_t connectionsPerAddress = 64;  // Connections of every kind one address holds at once
    double attemptsPerSecond = 8;       // New connection attempts one address may make, on average
    double attemptBurst = 16;           // ... and at once, after a quiet while
};

// Thread-safe. Addresses are IPv4 in network byte order; times are seconds on a monotonic clock.
class AddressLimits {
public:
    void configure(const AddressLimitSettings& settings);
    // An attempt to open a connection from address: false when the address holds its share of
    // connections already or has used up its attempts for now (the attempt then costs nothing).
    bool allowAttempt(uint32_t address, double now);
    // A connection from address is up: false (and not counted) when it would pass the cap.
    bool addConnection(uint32_t address);
    // A connection counted by addConnection went away.
    void removeConnection(uint32_t address);
    size_t connections(uint32_t address) const;  // Held now
    size_t trackedAddresses() const;             // Addresses with a record (bounded)

private:
    struct Entry {
        size_t connections = 0;
        double tokens = 0;
        double updated = 0;
    };
    void refill(Entry& entry, double now) const;
    void prune(double now);

    AddressLimitSettings settings;
    mutable std::mutex mutex;
    std::unordered_map<uint32_t, Entry> entries;
    double lastPrune = -1e18;
};
