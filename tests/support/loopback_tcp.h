// Loopback TCP for the HTTP tests on both systems (BSD sockets, or Winsock under Windows): a
// port that refuses connections, a listener whose connections the system completes and nobody
// ever answers, and a server that gives every request one canned answer.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#ifdef _WIN32
using LoopbackSocket = SOCKET;
inline constexpr LoopbackSocket NoLoopbackSocket = INVALID_SOCKET;
inline void CloseLoopbackSocket(LoopbackSocket s) { closesocket(s); }
#else
using LoopbackSocket = int;
inline constexpr LoopbackSocket NoLoopbackSocket = -1;
inline void CloseLoopbackSocket(LoopbackSocket s) { ::close(s); }
#endif

// A TCP socket on a loopback port of the system's choosing, which no other program can take
// while it is held. Listening, the system completes connections to it that nobody answers; not
// listening, it refuses them.
class LoopbackPort {
public:
    explicit LoopbackPort(bool listens) {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        socket_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            (!listens || listen(socket_, 64) == 0) &&
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~LoopbackPort() { close(); }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    uint16_t port() const { return port_; }  // 0 when it could not be had
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Lets the port go (a listener's accept waiting on it wakes).
    void close() {
        if (socket_ == NoLoopbackSocket) return;
#ifndef _WIN32
        shutdown(socket_, SHUT_RDWR);  // Wakes an accept waiting on it (closing it does on Windows)
#endif
        CloseLoopbackSocket(socket_);
        socket_ = NoLoopbackSocket;
    }
    LoopbackSocket handle() const { return socket_; }

private:
    LoopbackSocket socket_ = NoLoopbackSocket;
    uint16_t port_ = 0;
};

struct SilentListener : LoopbackPort {
    SilentListener() : LoopbackPort(true) {}
};
struct RefusingPort : LoopbackPort {
    RefusingPort() : LoopbackPort(false) {}
};

// Answers every request on a loopback port with `answer` once its head is in, then closes the
// connection.
class CannedHttpServer {
public:
    explicit CannedHttpServer(std::string reply) : answer(std::move(reply)) {
        if (listener.port() == 0) return;
        thread = std::thread([this] {
            for (;;) {
                LoopbackSocket c = accept(listener.handle(), nullptr, nullptr);
                if (c == NoLoopbackSocket || stopping) {
                    if (c != NoLoopbackSocket) CloseLoopbackSocket(c);
                    return;
                }
                std::string request;
                char buffer[4096];
                while (request.find("\r\n\r\n") == std::string::npos) {
                    int n = static_cast<int>(recv(c, buffer, sizeof buffer, 0));
                    if (n <= 0) break;
                    request.append(buffer, static_cast<size_t>(n));
                }
                for (size_t sent = 0; sent < answer.size();) {
#ifdef _WIN32
                    int n = send(c, answer.data() + sent, static_cast<int>(answer.size() - sent), 0);
#else
                    int n = static_cast<int>(send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL));
#endif
                    if (n <= 0) break;
                    sent += static_cast<size_t>(n);
                }
                CloseLoopbackSocket(c);
            }
        });
    }
    ~CannedHttpServer() {
        stopping = true;
        listener.close();
        if (thread.joinable()) thread.join();
    }
    CannedHttpServer(const CannedHttpServer&) = delete;
    CannedHttpServer& operator=(const CannedHttpServer&) = delete;

    uint16_t port() const { return listener.port(); }  // 0 when it could not listen
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/file"; }

private:
    SilentListener listener;
    std::string answer;
    std::atomic<bool> stopping{false};
    std::thread thread;
};
