// The game server as the updater's source, but holding back every chunk and object after the
// first `budget` bytes of them: a run on it stops at a point the test chose, however fast the
// machine, and stays there until the test cuts it.
#pragma once

#include <cstdint>
#include <memory>

#include "tests/support/forwarding_source.h"
#include "update/game_updater.h"
#include "update/server_source.h"

class HeldBackSource final : public ForwardingSource {
public:
    HeldBackSource(std::unique_ptr<UpdateSource> inner, uint64_t budget)
        : ForwardingSource(std::move(inner)), left(budget) {}
    bool poll(SourceEvent& event, uint32_t waitMilliseconds) override {
        if (holding) return false;
        if (!inner->poll(event, waitMilliseconds)) return false;
        uint64_t bytes = event.kind == SourceEvent::Kind::Chunk ? event.chunk.data.size()
                         : event.kind == SourceEvent::Kind::Object || event.kind == SourceEvent::Kind::Unpacked
                             ? event.object.data.size()
                             : 0;
        if (bytes > left) {
            holding = true;  // This one and all after it are held back
            return false;
        }
        left -= bytes;
        return true;
    }

private:
    uint64_t left;
    bool holding = false;
};

// Makes updater's runs fetch from the game server through a HeldBackSource of budget bytes.
inline void holdBackAfter(GameUpdater& updater, uint64_t budget) {
    updater.openSource = [budget](const std::string& host, uint16_t port) -> std::unique_ptr<UpdateSource> {
        std::unique_ptr<UpdateSource> inner = openServerSource(host, port);
        if (!inner) return nullptr;
        return std::make_unique<HeldBackSource>(std::move(inner), budget);
    };
}
