// SilentUdpPort: a loopback UDP port the system picked, held for the object's life by a socket
// that reads nothing and never answers, so a program sent there finds no server, and no other
// test running at the same time can take the port.
#pragma once

#include <cstdint>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

class SilentUdpPort {
public:
    SilentUdpPort() {
#ifdef _WIN32
        WSADATA data;
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        using Length = int;
#else
        using Length = socklen_t;
#endif
        socket_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Length length = sizeof address;
        if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentUdpPort() {
#ifdef _WIN32
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        if (started_) WSACleanup();
#else
        if (socket_ >= 0) close(socket_);
#endif
    }
    SilentUdpPort(const SilentUdpPort&) = delete;
    SilentUdpPort& operator=(const SilentUdpPort&) = delete;

    uint16_t port() const { return port_; }  // 0 when the system gave none
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
#ifdef _WIN32
    SOCKET socket_ = INVALID_SOCKET;
    bool started_ = false;
#else
    int socket_ = -1;
#endif
    uint16_t port_ = 0;
};
