# Shared by the shell window tests: a loopback port where nothing answers. Sourced, not run.
# A UDP port the kernel picks, held by a child that binds it and never answers for as long as
# the test's shell runs (it ends when the shell's end of its input closes), so no other program,
# another test's server among them, can take the port meanwhile. Sets silent_port.
hold_silent_udp_port() {
    coproc SILENT_PORT { exec python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
sys.stdin.read()
'; }
    read -r silent_port <&"${SILENT_PORT[0]}"
    [ -n "$silent_port" ]
}
