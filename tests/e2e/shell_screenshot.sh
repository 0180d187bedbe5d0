#!/usr/bin/env bash
# Screenshot mode of the real launcher under Xvfb, with no server running: the picture has the
# window's size and the process exits 0 at once; a file name it cannot write gives no file and
# still exits. Usage: shell_screenshot.sh <VantorLauncher> (DISPLAY must be set).
set -u
source "$(dirname "$0")/shell_common.sh"
launcher=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
hold_silent_udp_port ||
    fail "no free port"
port=$silent_port
run() {
    (cd "$work" && LOCALAPPDATA="$work/localappdata" HOME="$work/home" XDG_DATA_HOME="$work/data" \
        timeout 20 "$launcher" --server "127.0.0.1:$port" --dir "$work/game" "$@")
}

run --screenshot home.png --frames 3 || fail "the home page screenshot run ended with $?"
[ -f "$work/home.png" ] || fail "no home.png"
size=$(identify -format '%wx%h' "$work/home.png") || fail "home.png is not an image"
[ "$size" = "760x560" ] || fail "home.png is $size"

run --page banned --screenshot banned.png --frames 2 || fail "the ban notice screenshot run ended with $?"
[ -f "$work/banned.png" ] || fail "no banned.png"
# With no server the update is still connecting, yet the picture shows what was asked for: the
# sample notice's red headline, not "Connecting to the server...".
red=$(convert "$work/banned.png" -crop 440x20+160+202 +repage -depth 8 ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
pixels = data.split(b"\n", 3)[3]
print(sum(1 for i in range(0, len(pixels) - 2, 3) if pixels[i] > 100 and pixels[i] > 1.6 * max(pixels[i + 1], pixels[i + 2])))
') || fail "banned.png could not be read"
[ "$red" -ge 30 ] || fail "banned.png shows no ban headline ($red red pixels where it stands)"

run --page login --screenshot x.xyz --frames 2 2>/dev/null || fail "the run with an unsupported file name ended with $?"
[ -e "$work/x.xyz" ] && fail "x.xyz was written"
echo "shell screenshots: home, ban notice, unsupported extension"
