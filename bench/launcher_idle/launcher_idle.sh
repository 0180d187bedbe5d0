#!/usr/bin/env bash
# The launcher's home page at rest in a real window: how much of the machine it keeps busy.
# Starts build/bin/VantorLauncher on a fresh game folder, lets it settle, then reads the CPU time
# of the launcher (every thread, so a software renderer's too) and of the X server from /proc
# over a while and prints cores used and CPU per 1/60 s frame. Run it under a display:
#   tests/with-xvfb bench/launcher_idle/launcher_idle.sh [--server] [--seconds N] [--build DIR] [--shot FILE]
# With --server it publishes a small release and starts vantor-server on a free loopback port
# first, so the page at rest is "up to date"; without, no server answers ("Can't reach...").
# --shot saves the screen as it was at the end, to see which page was measured.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build"
seconds=10
with_server=false
shot=""
usage="Usage: launcher_idle.sh [--server] [--seconds N] [--build DIR] [--shot FILE]
  --server       a small release served on a free loopback port, so the page is \"up to date\"
  --seconds N    how long to measure (default 10)
  --build DIR    the build folder holding bin/VantorLauncher (default: build)
  --shot FILE    saves the screen as it was at the end
Opens a real window: under tests/with-xvfb on a machine without a display."
refuse() {
  printf 'launcher_idle: %s\n%s\n' "$1" "$usage" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --help | -h) printf '%s\n' "$usage"; exit 0 ;;
    --server) with_server=true ;;
    --seconds | --build | --shot)
      [ $# -ge 2 ] || refuse "$1 needs a value"
      case "$1" in
        --seconds) seconds=$2 ;;
        --build) build=$(cd "$2" && pwd) || refuse "no folder $2" ;;
        --shot) shot=$2 ;;
      esac
      shift ;;
    *) refuse "unknown option $1" ;;
  esac
  shift
done
bin="$build/bin"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

args=(--dir "$work/game")
if $with_server; then
  . "$root/tests/e2e/shell_common.sh"
  port=$(free_udp_port)
  mkdir -p "$work/source"
  cp "$bin/vantor.exe" "$work/source/vantor.exe"
  "$bin/vantor-release" publish "$work/source" "$work/release" --version "1.0 (bench)" \
    --signing-key "$root/server/dev-keys/update-signing.secret" >/dev/null
  "$bin/vantor-server" --listen "127.0.0.1:$port" --data "$work/server-data" --release "$work/release" \
    --documents "$root/demo/documents" --server-key "$root/server/dev-keys/server.secret" >"$work/server.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 200); do grep -q "listening on" "$work/server.log" && break; sleep 0.05; done
  args+=(--server "127.0.0.1:$port")
fi

"$bin/VantorLauncher" "${args[@]}" >"$work/launcher.log" 2>&1 &
launcher=$!
pids+=("$launcher")
sleep 5  # the window opens, connects (or gives up) and, with a server, checks the game
# The X server this display runs, when it is one started beside us (tests/with-xvfb).
xserver=$(pgrep -x Xvfb -P "$PPID" | head -n 1 || true)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
tick=$(getconf CLK_TCK)
a=$(cpu "$launcher"); xa=0; [ -n "$xserver" ] && xa=$(cpu "$xserver")
t0=$(date +%s.%N)
sleep "$seconds"
b=$(cpu "$launcher"); xb=0; [ -n "$xserver" ] && xb=$(cpu "$xserver")
t1=$(date +%s.%N)
[ -z "$shot" ] || import -window root "$shot"
kill -0 "$launcher" 2>/dev/null || { echo "launcher_idle: the launcher ended early:" >&2; cat "$work/launcher.log" >&2; exit 1; }
awk -v a="$a" -v b="$b" -v xa="$xa" -v xb="$xb" -v t0="$t0" -v t1="$t1" -v hz="$tick" -v srv="$with_server" 'BEGIN {
  c = (b - a) / hz; x = (xb - xa) / hz; w = t1 - t0
  printf "launcher_idle (%s): launcher %.2f s CPU over %.2f s = %.3f cores, %.2f ms per 1/60 s frame; X server %.3f cores\n",
         srv == "true" ? "local vantor-server" : "no server", c, w, c / w, 1000 * c / w / 60, x / w
}'
