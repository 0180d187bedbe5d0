// The game server as the updater's source, but holding back every chunk and object after the
// first `budget` bytes of them: a run on it stops at a point the test chose, however fast the
// machine, and stays there until the test cuts it, or lets it go on by opening the gate.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "tests/support/forwarding_source.h"
#include "update/game_updater.h"
#include "update/server_source.h"

// Opened by the test, from any thread: what was held back, and all after it, passes.
using SourceGate = std::shared_ptr<std::atomic<bool>>;

class HeldBackSource final : public ForwardingSource {
public:
    HeldBackSource(std::unique_ptr<UpdateSource> inner, uint64_t budget, SourceGate gate)
        : ForwardingSource(std::move(inner)), left(budget), gate(std::move(gate)) {}
    bool poll(SourceEvent& event, uint32_t waitMilliseconds) override {
        if (gate && gate->load()) {
            if (held.empty()) return inner->poll(event, waitMilliseconds);
            event = std::move(held.front());
            held.pop_front();
            return true;
        }
        // The link is served all the while; what is held back waits here in its order.
        SourceEvent next;
        if (!inner->poll(next, waitMilliseconds)) return false;
        uint64_t bytes = next.kind == SourceEvent::Kind::Chunk ? next.chunk.data.size()
                         : next.kind == SourceEvent::Kind::Object || next.kind == SourceEvent::Kind::Unpacked
                             ? next.object.data.size()
                             : 0;
        if (!held.empty() || bytes > left) {
            held.push_back(std::move(next));  // This one and all after it are held back
            return false;
        }
        left -= bytes;
        event = std::move(next);
        return true;
    }

private:
    uint64_t left;
    SourceGate gate;
    std::deque<SourceEvent> held;
};

// Makes updater's runs fetch from the game server through a HeldBackSource of budget bytes,
// until `gate` (when given) is opened.
inline void holdBackAfter(GameUpdater& updater, uint64_t budget, SourceGate gate = nullptr) {
    updater.openSource = [budget, gate](const std::string& host, uint16_t port) -> std::unique_ptr<UpdateSource> {
        std::unique_ptr<UpdateSource> inner = openServerSource(host, port);
        if (!inner) return nullptr;
        return std::make_unique<HeldBackSource>(std::move(inner), budget, gate);
    };
}
