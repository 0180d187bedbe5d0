// Shared UDP ports on Windows: not offered. SO_REUSEADDR there lets any later socket take the
// port's traffic, which is not what several threads of one server need, so the server keeps
// one network thread.
#include "platform/udp_port.h"

#include <winsock2.h>

#include <vector>

bool ShareUdpPort(uintptr_t) { return false; }

bool WaitForDatagrams(std::span<const uintptr_t> socketHandles, int timeoutMs) {
    std::vector<WSAPOLLFD> fds(socketHandles.size());
    for (size_t i = 0; i < fds.size(); ++i) fds[i] = {static_cast<SOCKET>(socketHandles[i]), POLLRDNORM, 0};
    return WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs < 0 ? 0 : timeoutMs) > 0;
}
