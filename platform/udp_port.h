// Sharing one UDP port between several sockets of this process, so that each network thread can
// own a socket of its own while the kernel keeps every client on the same one.
#pragma once

#include <cstdint>
#include <span>

// Marks an unbound UDP socket (the system's handle) so that later sockets marked the same way may
// bind the same address and port. False where the system cannot share a port that way.
bool ShareUdpPort(uintptr_t socketHandle);

// Waits up to timeoutMs until a datagram is waiting on any of the sockets (true), or the time is
// up, a signal came or the wait failed (false). Reads nothing.
bool WaitForDatagrams(std::span<const uintptr_t> socketHandles, int timeoutMs);
