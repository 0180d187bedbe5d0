// The game server as a run's source: its own NetHost, never encrypted, speaking the five update
// messages; the server sees the disconnect when the source is destroyed.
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
    void flush() override;
    bool poll(SourceEvent& event, uint32_t waitMilliseconds) override;

private:
    NetHost net;
    NetEvent netEvent;  // Reused from call to call
};

// A ServerSource connecting to host:port, or nullptr when the connection cannot begin.
std::unique_ptr<UpdateSource> openServerSource(const std::string& host, uint16_t port);
