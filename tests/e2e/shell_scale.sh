#!/usr/bin/env bash
# The launcher at a display scale of 2 (192 dpi), with no server running: the window is twice the
# page's size each way and every page is the 1x picture scaled up, apart from the edges of the
# anti-aliased dots, which are drawn anew at the finer size. On Linux the scale is the X
# resources' Xft.dpi; with --wine the launcher is the Windows one under Wine, in a Wine prefix
# of its own whose display is set to 192 dpi.
# Usage: shell_scale.sh [--wine] <VantorLauncher> (DISPLAY must be set).
set -u
source "$(dirname "$0")/shell_common.sh"
here=$(cd "$(dirname "$0")" && pwd)
wine=""
if [ "${1:-}" = --wine ]; then
    wine=1
    shift
fi
launcher=$1
work=$(mktemp -d)
cleanup() {
    [ -z "$wine" ] || WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null
    xprop -root -remove RESOURCE_MANAGER 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
hold_silent_udp_port || fail "no free port"
port=$silent_port

[ -z "$wine" ] || export VANTOR_WINE_PREFIX="$work/prefix"
# Renders a page at the dpi given into NAME.png.
shoot() {
    local dpi=$1 page=$2 name=$3
    if [ -n "$wine" ]; then
        "$here/../with-wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
            >/dev/null 2>&1 || fail "LogPixels could not be set"
        WINEPREFIX="$work/prefix" wineserver -k; WINEPREFIX="$work/prefix" wineserver -w
        (cd "$work" && timeout 120 "$here/../with-wine" "$launcher" --server "127.0.0.1:$port" \
            --dir "Z:${work//\//\\}\\game" --page "$page" --screenshot "Z:${work//\//\\}\\$name.png" --frames 3) ||
            fail "the $page screenshot at $dpi dpi ended with $?"
    else
        printf 'Xft.dpi:\t%s\n' "$dpi" | xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$(cat)"
        (cd "$work" && LOCALAPPDATA="$work/localappdata" timeout 20 "$launcher" --server "127.0.0.1:$port" \
            --dir "$work/game" --page "$page" --screenshot "$name.png" --frames 3) ||
            fail "the $page screenshot at $dpi dpi ended with $?"
    fi
    [ -f "$work/$name.png" ] || fail "no $name.png"
}

for page in home login signup1 signup2; do
    shoot 96 "$page" "$page-1x"
    shoot 192 "$page" "$page-2x"
    [ "$(identify -format '%wx%h' "$work/$page-1x.png")" = 760x560 ] || fail "$page at 96 dpi is not 760x560"
    size=$(identify -format '%wx%h' "$work/$page-2x.png")
    [ "$size" = 1520x1120 ] || fail "$page at 192 dpi is $size, not 1520x1120"
    convert "$work/$page-1x.png" -filter point -resize 200% "$work/$page-up.png"
    differ=$(compare -metric AE -fuzz 25% "$work/$page-up.png" "$work/$page-2x.png" null: 2>&1)
    # The dots' soft edges are a thin ring around each dot: well under 1 % of the picture.
    [ "${differ%%.*}" -lt 17024 ] || fail "$page at 192 dpi differs from the 1x picture scaled up in $differ pixels"
    echo "$page: 1520x1120; $differ of 1702400 pixels differ by more than 25 % from the 1x picture scaled up"
done
echo "shell scale: the home, log-in, sign-up and terms pages at 192 dpi are the 1x pictures at twice the size"
