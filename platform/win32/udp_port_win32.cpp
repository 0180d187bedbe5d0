// Shared UDP ports on Windows: not offered. SO_REUSEADDR there lets any later socket take the
// port's traffic, which is not what several threads of one server need, so the server keeps
// one network thread.
#include "platform/udp_port.h"

bool ShareUdpPort(uintptr_t) { return false; }
