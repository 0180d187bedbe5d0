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
port=$(free_udp_port) ||
    fail "no free port"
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

run --page login --screenshot x.xyz --frames 2 2>/dev/null || fail "the run with an unsupported file name ended with $?"
[ -e "$work/x.xyz" ] && fail "x.xyz was written"
echo "shell screenshots: home, ban notice, unsupported extension"
