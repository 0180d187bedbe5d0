// A source of the tests' own behind the updater's source interface: it reports what the test
// queued, in order, and records everything the run asks of it. The script is shared between
// the test and the source the updater owns, so it outlives the run.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "update/game_updater.h"
#include "update/update_source.h"

struct SourceScript {
    std::deque<SourceEvent> events;           // Reported by poll, in order
    bool refuseToOpen = false;                // The next opening fails, as a connection that cannot begin
    int opened = 0;                           // Sources made
    bool open = false;                        // The updater holds a source it has not closed
    int listRequests = 0;                     // askForList calls
    std::vector<ChunkRequest> chunkRequests;  // Every askForChunk, in order
    int flushes = 0;                          // flush calls
    size_t answered = 0;                      // chunkRequests answered through answer()

    void connected() { push(SourceEvent::Kind::Connected); }
    void lost() { push(SourceEvent::Kind::Lost); }
    void list(const SignedFileList& list) { push(SourceEvent::Kind::List).list = list; }
    void signature(const std::string& text, std::vector<uint8_t> signature, bool wellFormed = true) {
        SourceEvent& event = push(SourceEvent::Kind::Signature);
        event.signature.text = text;
        event.signature.signature = std::move(signature);
        event.wellFormed = wellFormed;
    }
    void chunk(const std::string& name, uint32_t offset, uint32_t fileSize, std::span<const uint8_t> data) {
        SourceEvent& event = push(SourceEvent::Kind::Chunk);
        event.chunk.name = name;
        event.chunk.offset = offset;
        event.chunk.fileSize = fileSize;
        event.chunk.data.assign(data.begin(), data.end());
    }
    // Requests asked for and not yet answered through answer().
    size_t outstanding() const { return chunkRequests.size() - answered; }

private:
    SourceEvent& push(SourceEvent::Kind kind) {
        events.emplace_back();
        events.back().kind = kind;
        return events.back();
    }
};

class ScriptedSource final : public UpdateSource {
public:
    explicit ScriptedSource(std::shared_ptr<SourceScript> script) : script(std::move(script)) {
        ++this->script->opened;
        this->script->open = true;
    }
    ~ScriptedSource() override { script->open = false; }

    void askForList() override { ++script->listRequests; }
    void askForChunk(const std::string& name, uint32_t offset) override {
        script->chunkRequests.push_back({name, offset});
    }
    void flush() override { ++script->flushes; }
    bool poll(SourceEvent& event, uint32_t) override {
        if (script->events.empty()) return false;
        event = std::move(script->events.front());
        script->events.pop_front();
        return true;
    }

private:
    std::shared_ptr<SourceScript> script;
};

// Makes updater open ScriptedSources on script (or none, while script->refuseToOpen).
inline void useScript(GameUpdater& updater, const std::shared_ptr<SourceScript>& script) {
    updater.openSource = [script](const std::string&, uint16_t) -> std::unique_ptr<UpdateSource> {
        if (script->refuseToOpen) return nullptr;
        return std::make_unique<ScriptedSource>(script);
    };
}
