// The game server as a run's source: its own NetHost, never encrypted, speaking the update
// messages; the server sees the disconnect when the source is destroyed. Before the list it asks
// for an object no release holds: a server that serves objects says so before its list comes
// (one reliable, ordered channel), one that does not know the message stays silent. An object
// that comes whole in one piece, as nearly all do, is unpacked and checked against its digest
// here (on the transport's thread when the source has one) and reported Unpacked; pieces of a
// longer object, and one that does not unpack to its digest, are reported as they came, for the
// download to put together and judge.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/net_host.h"
#include "update/update_source.h"

class ServerSource final : public UpdateSource {
public:
    ~ServerSource() override;
    // Begins connecting to host:port; false when the connection cannot even begin.
    bool open(const std::string& host, uint16_t port);

    void askForList() override;
    void askForChunk(const std::string& name, uint32_t offset) override;
    void askForObject(const ChunkDigest& digest, uint32_t offset) override;
    bool servesObjects() const override { return objectsServed; }
    uint64_t bytesTaken() const override { return taken; }
    void flush() override;
    bool poll(SourceEvent& event, uint32_t waitMilliseconds) override;

private:
    NetHost net;
    NetEvent netEvent;  // Reused from call to call
    ObjectData piece;   // The same
    bool objectsServed = false;
    uint64_t taken = 0;
};

// A ServerSource connecting to host:port, or nullptr when the connection cannot begin.
std::unique_ptr<UpdateSource> openServerSource(const std::string& host, uint16_t port);
