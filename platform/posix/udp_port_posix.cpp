// Shared UDP ports on POSIX: SO_REUSEPORT, which spreads datagrams by their source and
// destination so that one client always reaches the same socket.
#include "platform/udp_port.h"

#include <sys/socket.h>

bool ShareUdpPort(uintptr_t socketHandle) {
#ifdef SO_REUSEPORT
    int on = 1;
    return setsockopt(static_cast<int>(socketHandle), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
#else
    (void)socketHandle;
    return false;
#endif
}
