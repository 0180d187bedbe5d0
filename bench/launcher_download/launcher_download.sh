#!/usr/bin/env bash
# The launcher installing a big release in a real window: how fast, how smooth, how much memory.
# Generates a release (1 GiB by default: three big files and 200 of 16 KiB), publishes it and
# serves it with vantor-server on a free loopback port, measures the server's one-client rate
# in the same run (server_bench --only one, a release of the same size), then starts
# build/bin/VantorLauncher on a fresh game folder with VANTOR_FRAME_LOG on and prints:
#   the install rate: the bytes of the download over the time from the first frame showing it to
#     the first frame showing it done (fetched, verified and staged), and its ratio to the server's;
#   the frames during the download: how many, the longest frame's work, how many over 1/60 s
#     and how many of those the updater's step made late, beside the longest frame at rest;
#   memory: the launcher's peak during the download (resident, sampled every 20 ms) above the
#     resident memory of a launcher at rest on the installed folder (started afresh after it),
#     and what the launcher that downloaded holds at rest once its run ended, against the same.
#     The same for its anonymous memory alone (heap and stacks), without the mapped files (the
#     libraries' code and data, paged in by their first use and shared, clean and droppable).
# Run it under a display:
#   tests/with-xvfb bench/launcher_download/launcher_download.sh [--mib N] [--build DIR] [--work DIR]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build"
mib=1024
work=""
usage="Usage: launcher_download.sh [--mib N] [--build DIR] [--work DIR]
  --mib N        the release's size in MiB (default 1024; at least 8)
  --build DIR    the build folder holding bin/VantorLauncher, vantor-server, vantor-release and
                 server_bench (default: build)
  --work DIR     where the release, the server and the game folder live (default: a temporary
                 folder, removed at the end)
Opens a real window: under tests/with-xvfb on a machine without a display."
refuse() {
  printf 'launcher_download: %s\n%s\n' "$1" "$usage" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --help | -h) printf '%s\n' "$usage"; exit 0 ;;
    --mib | --build | --work)
      [ $# -ge 2 ] || refuse "$1 needs a value"
      case "$1" in
        --mib) mib=$2 ;;
        --build) build=$(cd "$2" && pwd) || refuse "no folder $2" ;;
        --work) work=$2 ;;
      esac
      shift ;;
    *) refuse "unknown option $1" ;;
  esac
  shift
done
case "$mib" in '' | *[!0-9]*) refuse "--mib takes a whole number" ;; esac
[ "$mib" -ge 8 ] || refuse "--mib takes at least 8"
bin="$build/bin"
keep_work=true
if [ -z "$work" ]; then
  work=$(mktemp -d)
  keep_work=false
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  $keep_work || rm -rf "$work"
}
trap cleanup EXIT

# The release: three big files and 200 small ones, incompressible.
small=200
big_bytes=$(( (mib * 1048576 - small * 16384) / 3 ))
rm -rf "$work/source" "$work/release" "$work/server-data" "$work/game"
mkdir -p "$work/source/data/small"
cp "$bin/vantor.exe" "$work/source/vantor.exe"
for i in 0 1 2; do head -c "$big_bytes" /dev/urandom >"$work/source/data/pack$i.pak"; done
for i in $(seq 1 "$small"); do head -c 16384 /dev/urandom >"$work/source/data/small/item$i.dat"; done
"$bin/vantor-release" publish "$work/source" "$work/release" --version "1.0 (bench)" \
  --signing-key "$root/server/dev-keys/update-signing.secret" >"$work/publish.log" 2>&1 ||
  { cat "$work/publish.log" >&2; exit 1; }

# The server's one-client rate on this machine now, for the same amount of data.
server_rate=$("$bin/server_bench" --only one --size-mib "$mib" --keep "$work/server-bench" |
  awk '/^1 client/ { for (i = 1; i <= NF; ++i) if ($i == "MiB/s;") print $(i - 1) }')
rm -rf "$work/server-bench"

# The server takes a port of the system's choosing and names it in its log.
"$bin/vantor-server" --listen "127.0.0.1:0" --data "$work/server-data" --release "$work/release" \
  --documents "$root/demo/documents" --server-key "$root/server/dev-keys/server.secret" >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do grep -q "listening on" "$work/server.log" && break; sleep 0.05; done
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$work/server.log" | head -n1)
[ -n "$port" ] || { cat "$work/server.log" >&2; echo "launcher_download: vantor-server did not start" >&2; exit 1; }

# Runs the launcher on the game folder until its updater stays in state 5 (up to date) or 6
# (failed) for half a second (the launcher's own check comes first and ends in 5 too, for a
# frame) and `rest` more seconds pass, sampling its resident memory; leaves the frame log in
# $1.frames and the samples in $1.memory ("time KiB anonKiB", on the monotonic clock).
run_launcher() {
  local name=$1 rest=$2
  rm -f "$work/$name.frames" "$work/$name.memory"  # A log of an earlier run in --work DIR is not this one's
  VANTOR_FRAME_LOG="$work/$name.frames" "$bin/VantorLauncher" --dir "$work/game" --server "127.0.0.1:$port" \
    >"$work/$name.log" 2>&1 &
  local launcher=$!
  pids+=("$launcher")
  python3 - "$launcher" "$work/$name.frames" "$work/$name.memory" "$rest" <<'EOF'
import os, sys, time
pid, frames, memory, rest = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])
done_at = None
give_up = time.monotonic() + 900
with open(memory, "w") as out:
    while time.monotonic() < give_up:
        try:
            with open(f"/proc/{pid}/status") as status:
                fields = {l.split(":")[0]: int(l.split()[1]) for l in status if l.startswith(("VmRSS:", "Rss"))}
            rss, anon = fields["VmRSS"], fields["RssAnon"]
        except (OSError, KeyError):
            sys.exit("launcher_download: the launcher ended early")
        out.write(f"{time.monotonic():.6f} {rss} {anon}\n")
        if done_at is None and os.path.exists(frames):
            with open(frames) as f:
                lines = f.read().splitlines()
            states = [l.split()[2] for l in lines[-31:-1] if len(l.split()) == 6]
            if len(states) == 30 and all(state in ("5", "6") for state in states):
                done_at = time.monotonic()
        if done_at is not None and time.monotonic() > done_at + rest:
            sys.exit(0)
        time.sleep(0.02)
sys.exit("launcher_download: the launcher did not finish in 900 s")
EOF
  kill "$launcher" 2>/dev/null || true
  wait "$launcher" 2>/dev/null || true
}
run_launcher download 2
run_launcher rest 3

python3 - "$work" "$mib" "$big_bytes" "$small" "${server_rate:-0}" <<'EOF'
import sys
work, mib, big, small, server = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
def frames(name):
    rows = []
    for line in open(f"{work}/{name}.frames"):
        f = line.split()
        if len(f) == 6:
            rows.append((float(f[0]), float(f[1]), int(f[2]), int(f[3]), int(f[4]), float(f[5])))
    return rows
def memory(name, column=1):
    return [(float(f[0]), int(f[column])) for f in (l.split() for l in open(f"{work}/{name}.memory"))]
down = frames("download")
if not any(r[2] == 3 for r in down):
    sys.exit("launcher_download: the launcher never downloaded; see " + work + "/download.log")
if down[-1][2] != 5:
    sys.exit(f"launcher_download: the run ended in state {down[-1][2]}; see {work}/download.log")
first = next(i for i, r in enumerate(down) if r[2] == 3)
last = next(i for i in range(first, len(down)) if down[i][2] != 3)
during = down[first:last]
total = during[-1][4]
seconds = down[last][0] - down[first][0]
rate = total / 1048576 / seconds
worst = max(r[1] for r in during)
slow = sum(1 for r in during if r[1] > 1000 / 60)
worst_step = max(r[5] for r in during)
median_work = sorted(r[1] for r in during)[len(during) // 2]
median_step = sorted(r[5] for r in during)[len(during) // 2]
# A frame over 1/60 s the updater caused: without its step the frame would have been in time.
by_updater = sum(1 for r in during if r[1] > 1000 / 60 and r[1] - r[5] <= 1000 / 60)
rest = frames("rest")
quiet = [r for r in rest if r[2] == 5]
quiet = quiet[len(quiet) // 3:]  # Once the page has settled
worst_rest = max((r[1] for r in quiet), default=0)
def figures(column):
    peak = max((k for t, k in memory("download", column) if down[first][0] <= t <= down[last][0]), default=0)
    idle_samples = [k for t, k in memory("rest", column)][-25:]
    idle = sum(idle_samples) / len(idle_samples)
    # The launcher that downloaded, at rest: its last second, well after the run ended.
    after_samples = [k for t, k in memory("download", column)][-50:]
    after = sorted(after_samples)[len(after_samples) // 2]
    return peak, idle, after
peak, idle, after = figures(1)
peak_anon, idle_anon, after_anon = figures(2)
print(f"launcher_download ({mib} MiB: 3 files of {big / 1048576:.1f} MiB and {small} of 16 KiB, a real window):")
print(f"  install rate: {total / 1048576:.1f} MiB in {seconds:.2f} s = {rate:.1f} MiB/s (fetched, verified and staged)")
print(f"  server, one client (server_bench --only one --size-mib {mib}, this run): {server:.1f} MiB/s; "
      f"launcher / server = {rate / server if server else 0:.2f}")
print(f"  frames while downloading: {len(during)}, longest frame's work {worst:.2f} ms, {slow} over 1/60 s, "
      f"{by_updater} of them by the updater; median work {median_work:.2f} ms, of it the updater's step "
      f"{median_step:.2f} ms (longest step {worst_step:.2f} ms); at rest (nothing redrawn): longest {worst_rest:.2f} ms")
print(f"  memory: at rest on the installed folder {idle / 1024:.1f} MiB, peak during the download "
      f"{peak / 1024:.1f} MiB (+{(peak - idle) / 1024:.1f} MiB), the same launcher at rest after its download "
      f"{after / 1024:.1f} MiB ({(after - idle) / 1024:+.1f} MiB)")
print(f"  of it anonymous (heap, stacks; the rest is mapped files, library code and data paged in): at rest "
      f"{idle_anon / 1024:.1f} MiB, peak during the download +{(peak_anon - idle_anon) / 1024:.1f} MiB, at rest after "
      f"its download {(after_anon - idle_anon) / 1024:+.1f} MiB")
EOF
