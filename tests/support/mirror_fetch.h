// A file fetched from a MirrorSource's mirrors the way the fetcher asks for it: its list given by
// a scripted game server, then its pieces asked a few ahead of what came, each next one as one
// comes. The pieces must come in order; what came is returned (shorter at the first piece out of
// order, of another kind, or when the time is up).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/scripted_source.h"
#include "update/mirror_source.h"

struct MirroredFile {
    std::shared_ptr<SourceScript> script = std::make_shared<SourceScript>();
    MirrorSource source{std::make_unique<ScriptedSource>(script)};
    std::vector<std::string> log;

    MirroredFile() {
        source.log = [this](const std::string& line) { log.push_back(line); };
        source.http.stallSeconds = 1;
    }
    std::string logText() const {
        std::string all;
        for (const std::string& line : log) all += line + "\n";
        return all;
    }

    // The list of one file of `size` bytes, then `name` fetched from mirrors; eachTurn runs
    // between polls (a test's doings part way through).
    std::string fetch(const std::string& name, uint32_t size, const std::vector<std::string>& mirrors,
                      std::chrono::seconds giveUpAfter = std::chrono::minutes(1),
                      const std::function<void()>& eachTurn = {}) {
        SignedFileList list;
        list.version = "1";
        list.entries = {{name, size, 0}};
        script->list(list);
        SourceEvent event;
        if (!source.poll(event, 0) || event.kind != SourceEvent::Kind::List) return "";
        source.useMirrors(mirrors);
        uint32_t asked = 0;
        for (int i = 0; i < 4 && asked < size; ++i, asked += ChunkSize) source.askForChunk(name, asked);
        std::string came;
        auto giveUpAt = std::chrono::steady_clock::now() + giveUpAfter;
        while (came.size() < size && std::chrono::steady_clock::now() < giveUpAt) {
            if (eachTurn) eachTurn();
            if (!source.poll(event, 20)) continue;
            if (event.kind != SourceEvent::Kind::Chunk || event.chunk.name != name || event.chunk.offset != came.size())
                break;
            came.append(event.chunk.data.begin(), event.chunk.data.end());
            if (asked < size) {
                source.askForChunk(name, asked);
                asked += ChunkSize;
            }
        }
        return came;
    }
};
