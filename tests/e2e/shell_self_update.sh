#!/usr/bin/env bash
# The launcher's own update against a real vantor-server under Xvfb: the marker names another
# build, "Update and restart" downloads the newest launcher, puts it in place of the running one
# and starts it with "--launcher-updated"; the old one exits 0 and the new one removes the old copy.
# Usage: shell_self_update.sh <VantorLauncher> <vantor-server> <vantor-release> <source dir>
set -u
launcher=$1 server=$2 release=$3 source=$4
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/server.log" ] && tail -5 "$work/server.log" >&2; exit 1; }

# The release: a stand-in game, a marker naming a build other than ours, and the launcher itself.
mkdir -p "$work/release-source" "$work/run"
printf 'game\n' > "$work/release-source/vantor.exe"
printf '0003aaaaaaaa\n' > "$work/release-source/launcher.txt"
cp "$launcher" "$work/release-source/VantorLauncher.exe"
"$release" publish "$work/release-source" "$work/release" --version "9.9 (e2e)" \
    --signing-key "$source/server/dev-keys/update-signing.secret" >/dev/null || fail "publishing the release"

# The server takes a port of the system's choosing and names it in its log.
"$server" --listen "127.0.0.1:0" --data "$work/server-data" --release "$work/release" \
    --documents "$source/demo/documents" --server-key "$source/server/dev-keys/server.secret" >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
    grep -q "listening on" "$work/server.log" 2>/dev/null && break
    sleep 0.05
done
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$work/server.log" | head -n1)
[ -n "$port" ] || fail "vantor-server did not start"

# A copy of the launcher, so the one in the build folder is never replaced.
cp "$launcher" "$work/run/VantorLauncher"
LOCALAPPDATA="$work/localappdata" HOME="$work/home" XDG_DATA_HOME="$work/data" \
    "$work/run/VantorLauncher" --server "127.0.0.1:$port" --dir "$work/game" &
old=$!
pids+=($old)

for _ in $(seq 1 150); do
    [ -f "$work/game/launcher.txt" ] && break
    sleep 0.1
done
[ -f "$work/game/launcher.txt" ] || fail "the marker run did not bring launcher.txt"
[ -f "$work/game/vantor.exe" ] && fail "the game was updated before the launcher question was settled"
wid=$(xdotool search --name "Vantor - Launcher" | head -n1)
[ -n "$wid" ] || fail "no launcher window"
# Pixels of the page's text colour (235, 235, 235, give or take 40) in the window's box from
# (x0, y0) to (x1, y1); 0 when the window cannot be read.
text_pixels() {
    import -window "$wid" "$work/window.png" 2>/dev/null || { echo 0; return; }
    convert "$work/window.png" -crop "$(($3 - $1))x$(($4 - $2))+$1+$2" +repage -depth 8 ppm:- | python3 -c '
import sys
pixels = sys.stdin.buffer.read().split(b"\n", 3)[3]
print(sum(1 for i in range(0, len(pixels) - 2, 3) if all(abs(pixels[i + k] - 235) <= 40 for k in range(3))))
' 2>/dev/null || echo 0
}
# The offer's question stands in the middle of the page, above its buttons.
offer=""
for _ in $(seq 1 200); do
    [ "$(text_pixels 180 248 580 276)" -ge 40 ] && offer=1 && break
    sleep 0.1
done
[ -n "$offer" ] || fail "the launcher's update offer did not appear"

eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove $((X + 250)) $((Y + 358)); sleep 0.3
xdotool click 1   # "Update and restart"

for _ in $(seq 1 300); do
    kill -0 "$old" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$old" 2>/dev/null && fail "the launcher did not restart itself"
wait "$old"
rc=$?
[ "$rc" -eq 0 ] || fail "the updated launcher ended with exit code $rc"

new=""
for _ in $(seq 1 50); do
    new=$(ps -eo pid=,args= | grep -F "$work/run/VantorLauncher" | grep -F -- "--launcher-updated" | grep -v grep | awk '{print $1}' | head -n1)
    [ -n "$new" ] && break
    sleep 0.1
done
[ -n "$new" ] || fail "no new launcher started with --launcher-updated"
pids+=($new)
args=$(ps -o args= -p "$new")
[ "$args" = "$work/run/VantorLauncher --server 127.0.0.1:$port --dir $work/game --launcher-updated" ] ||
    fail "the new launcher's arguments are: $args"
cmp -s "$work/run/VantorLauncher" "$work/game/VantorLauncher.exe" || fail "the running launcher was not replaced"

# The new launcher deletes the old copy at its start.
for _ in $(seq 1 50); do
    [ -e "$work/run/VantorLauncher.old" ] || break
    sleep 0.1
done
[ -e "$work/run/VantorLauncher.old" ] && fail "the old launcher copy was not cleaned up"
kill "$new"
echo "shell self-update: downloaded, replaced and restarted with --launcher-updated"
