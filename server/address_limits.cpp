// AddressLimits: a count and a token bucket per address, in one table behind one lock. The table
// is bounded: records of addresses that hold nothing and have their full budget again are
// forgotten when it grows, since they say nothing a fresh record would not.
#include "server/address_limits.h"

#include <algorithm>

namespace {

constexpr size_t MaxTrackedAddresses = 65536;
constexpr double PruneIntervalSeconds = 1.0;

}  // namespace

void AddressLimits::configure(const AddressLimitSettings& newSettings) {
    std::lock_guard<std::mutex> lock(mutex);
    settings = newSettings;
    settings.attemptBurst = std::max(settings.attemptBurst, 1.0);
}

void AddressLimits::refill(Entry& entry, double now) const {
    if (now > entry.updated)
        entry.tokens =
            std::min(settings.attemptBurst, entry.tokens + (now - entry.updated) * settings.attemptsPerSecond);
    entry.updated = now;
}

void AddressLimits::prune(double now) {
    lastPrune = now;
    for (auto it = entries.begin(); it != entries.end();) {
        refill(it->second, now);
        if (it->second.connections == 0 && it->second.tokens >= settings.attemptBurst)
            it = entries.erase(it);
        else
            ++it;
    }
}

bool AddressLimits::allowAttempt(uint32_t address, double now) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = entries.find(address);
    if (it == entries.end()) {
        if (entries.size() >= MaxTrackedAddresses && now - lastPrune >= PruneIntervalSeconds) prune(now);
        // A table still full of busy addresses lets a newcomer try untracked: ENet's slots are
        // guarded on their own, and its connections, once up, are counted like any other.
        if (entries.size() >= MaxTrackedAddresses) return true;
        it = entries.emplace(address, Entry{0, settings.attemptBurst, now}).first;
    }
    Entry& entry = it->second;
    if (entry.connections >= settings.connectionsPerAddress) return false;
    refill(entry, now);
    if (entry.tokens < 1) return false;
    entry.tokens -= 1;
    return true;
}

bool AddressLimits::addConnection(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex);
    auto [it, fresh] = entries.try_emplace(address);
    Entry& entry = it->second;
    if (fresh) entry.tokens = settings.attemptBurst;
    if (entry.connections >= settings.connectionsPerAddress) return false;
    ++entry.connections;
    return true;
}

void AddressLimits::removeConnection(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = entries.find(address);
    if (it != entries.end() && it->second.connections > 0) --it->second.connections;
}

size_t AddressLimits::connections(uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = entries.find(address);
    return it == entries.end() ? 0 : it->second.connections;
}

size_t AddressLimits::trackedAddresses() const {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
}
