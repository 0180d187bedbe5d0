// A source that passes every call on to another: the tests' and benches' wrappers derive from it
// and override only what they watch or change, so none of them forgets a call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "update/update_source.h"

class ForwardingSource : public UpdateSource {
public:
    explicit ForwardingSource(std::unique_ptr<UpdateSource> inner) : inner(std::move(inner)) {}
    void askForList() override { inner->askForList(); }
    void askForChunk(const std::string& name, uint32_t offset) override { inner->askForChunk(name, offset); }
    void askForObject(const ChunkDigest& digest, uint32_t offset) override { inner->askForObject(digest, offset); }
    void willFetch(const std::string& name) override { inner->willFetch(name); }
    void chunksAt(const std::string& name, const std::vector<ChunkEntry>& chunks) override {
        inner->chunksAt(name, chunks);
    }
    bool fileFailedChecks(const std::string& name) override { return inner->fileFailedChecks(name); }
    bool servesObjects() const override { return inner->servesObjects(); }
    void useMirrors(const std::vector<std::string>& baseUrls) override { inner->useMirrors(baseUrls); }
    uint64_t bytesTaken() const override { return inner->bytesTaken(); }
    void flush() override { inner->flush(); }
    bool announcesEvents() const override { return inner->announcesEvents(); }
    bool poll(SourceEvent& event, uint32_t waitMilliseconds) override { return inner->poll(event, waitMilliseconds); }

protected:
    std::unique_ptr<UpdateSource> inner;
};
