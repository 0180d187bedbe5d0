// Shared UDP ports on POSIX: SO_REUSEPORT, which spreads datagrams by their source and
// destination so that one client always reaches the same socket.
#include "platform/udp_port.h"

#include <poll.h>
#include <sys/socket.h>

#include <vector>

bool ShareUdpPort(uintptr_t socketHandle) {
#ifdef SO_REUSEPORT
    int on = 1;
    return setsockopt(static_cast<int>(socketHandle), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
#else
    (void)socketHandle;
    return false;
#endif
}

bool WaitForDatagrams(std::span<const uintptr_t> socketHandles, int timeoutMs) {
    std::vector<pollfd> fds(socketHandles.size());
    for (size_t i = 0; i < fds.size(); ++i) fds[i] = {static_cast<int>(socketHandles[i]), POLLIN, 0};
    return poll(fds.data(), fds.size(), timeoutMs < 0 ? 0 : timeoutMs) > 0;
}
