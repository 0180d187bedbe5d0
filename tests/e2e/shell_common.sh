# Shared by the shell window tests: a free loopback port. Sourced, not run.
# A UDP port nothing on loopback uses right now, picked by the kernel, so parallel tests
# never share one (a guessed number could land on another test's server).
free_udp_port() {
    python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
