// NetHost over ENet: one client host with one peer, its library reference and its channel state.
#include "net/net_host.h"

#include <enet/enet.h>

#include <mutex>

#include "build_settings.h"
#include "net/enet_packets.h"

// Runs the client end of an ENet connection and shares one start of the ENet library among its
// users through a count kept under a mutex. A connect takes a library reference, creates the host
// and starts the handshake; the peer enters the table only when service meets ENet's connect
// event. From then on send and service look the peer up by id and use its channel state, if one is
// installed, to seal and open traffic. Close undoes all of it, and both connect and the destructor
// rely on it.
int enetUsers = 0;

namespace {

constexpr int ClientReceiveBufferBytes = 4 << 20;

// The server starts and stops one host per network shard; the count must not race.
std::mutex enetUsersMutex;

}  // namespace

bool acquireEnetLibrary() {
    std::lock_guard<std::mutex> lock(enetUsersMutex);
    // Only the step from 0 to 1 starts ENet; with two users the count goes 0, 1, 2 and the second
    // call just counts. A failed start puts the count back to 0, so the next caller tries again.
    if (enetUsers++ == 0 && enet_initialize() != 0) {
        enetUsers = 0;
        return false;
    }
    return true;
}

void releaseEnetLibrary() {
    std::lock_guard<std::mutex> lock(enetUsersMutex);
    // The test for a positive count keeps a surplus release from taking it below zero.
    if (enetUsers > 0 && --enetUsers == 0) enet_deinitialize();
}

bool resolveServerHost(const std::string& hostName, const std::string& defaultHost, const std::string& fallbackIpv4,
                       uint32_t& address) {
    ENetAddress resolved{};
    bool ok = enet_address_set_host(&resolved, hostName.c_str()) == 0;
    if (!ok && hostName == defaultHost) ok = enet_address_set_host(&resolved, fallbackIpv4.c_str()) == 0;
    // On failure the caller's address keeps its old value.
    if (ok) address = resolved.host;
    return ok;
}

NetHost::~NetHost() { close(); }

bool NetHost::connect(const std::string& hostName, uint16_t port) {
    close();
    if (!acquireEnetLibrary()) return false;
    // Set before any later step can fail, so that close on each error path gives the reference
    // back.
    holdsLibraryRef = true;

    ENetAddress local{};
    if (!localAddress.empty() && enet_address_set_host_ip(&local, localAddress.c_str()) != 0) {
        close();
        return false;
    }
    host = enet_host_create(localAddress.empty() ? nullptr : &local, 1, 2, 0, 0);
    if (!host) {
        close();
        return false;
    }
    // A server may keep more than ENet's 64 KiB in flight (vantor-server's window grows with the
    // path, to megabytes), and a datagram takes about twice its size of the socket's buffer:
    // ENet's 256 KiB would drop some while the launcher draws a frame. The system caps it.
    enet_socket_set_option(host->socket, ENET_SOCKOPT_RCVBUF, ClientReceiveBufferBytes);
    ENetAddress address{};
    address.host = 0;
    address.port = port;
    const bool resolved =
        resolveServerHost(hostName, BuildSettings::DefaultServerHost, BuildSettings::FallbackIpv4, address.host);
    if (resolved && enet_host_connect(host, &address, 2, 0) != nullptr) return true;
    // Destroyed and cleared here, so the close below skips its host branch and only empties the
    // tables and releases the library.
    enet_host_destroy(host);
    host = nullptr;
    close();
    return false;
}

bool NetHost::service(NetEvent& event, int timeoutMs) {
    if (!host) return false;
    ENetEvent raw;
    uint32_t timeout = timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 0;
    for (;;) {
        if (enet_host_service(host, &raw, timeout) < 1) return false;
        // Only the first pass may wait; after a dropped packet the loop just drains what is ready,
        // so one call doesn't wait timeoutMs over again.
        timeout = 0;
        event.data.clear();
        switch (raw.type) {
        case ENET_EVENT_TYPE_CONNECT: {
            const int32_t id = 0;
            setPeerId(raw.peer, id);
            peers[id] = raw.peer;
            // A new connection starts unkeyed, even if a state was left under this id.
            channels.erase(id);
            event.kind = NetEventKind::Connected;
            event.peerId = id;
            return true;
        }
        case ENET_EVENT_TYPE_DISCONNECT: {
            const int32_t id = peerIdOf(raw.peer);
            peers.erase(id);
            channels.erase(id);
            event.kind = NetEventKind::Disconnected;
            event.peerId = id;
            return true;
        }
        case ENET_EVENT_TYPE_RECEIVE: {
            const int32_t id = peerIdOf(raw.peer);
            event.kind = NetEventKind::Received;
            event.peerId = id;
            auto channel = channels.find(id);
            if (takeReceivedPacket(raw.packet, channel == channels.end() ? nullptr : channel->second.get(), event.data,
                                   scratch))
                return true;
            continue;
        }
        default: return false;
        }
    }
}

void NetHost::send(int32_t peerId, std::span<const uint8_t> message, bool reliable) {
    auto peer = peers.find(peerId);
    if (peer == peers.end() || message.empty()) return;
    auto channel = channels.find(peerId);
    if (channel != channels.end()) {
        // Sealing adds 25 bytes, so a 100-byte message leaves as 125.
        sealFrame(*channel->second, message, scratch);
        message = scratch;
    }
    queuePacket(peer->second, message, reliable);
}

void NetHost::flush() {
    if (host) enet_host_flush(host);
}

void NetHost::close() {
    if (host) {
        for (auto& [id, peer] : peers) enet_peer_disconnect_now(peer, 0);
        enet_host_flush(host);
        enet_host_destroy(host);
        host = nullptr;
    }
    peers.clear();
    channels.clear();
    if (holdsLibraryRef) {
        releaseEnetLibrary();
        holdsLibraryRef = false;
    }
}

void NetHost::installChannel(int32_t peerId, std::span<const uint8_t, 64> keyBlock) {
    // The state is filled before it replaces the old one. Messages already passed to send stay as
    // they were queued, since sealing is decided there.
    auto state = std::make_unique<ChannelState>();
    installClientKeys(*state, keyBlock);
    channels[peerId] = std::move(state);
}
