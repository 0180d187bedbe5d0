#!/usr/bin/env bash
# The launcher's real window under Xvfb, driven with xdotool: a press on empty space drags the
# window, a press on a widget does not, Escape goes back from the log-in page but never closes,
# the close button ends the process with exit code 0. Clicks and key strokes are plain quick ones
# (down and up at once), as a mouse, a touchpad tap or a keyboard sends them.
# The window is undecorated, and its minimise button asks to be iconified; the launcher lives on
# and comes back when it is shown again.
# Usage: shell_window.sh [--wine] <VantorLauncher> (DISPLAY must be set). With --wine the launcher
# is the Windows one, run under Wine by tests/with-wine in a Wine prefix of its own.
set -u
here=$(dirname "$0")
source "$here/shell_common.sh"
wine=""
if [ "${1:-}" = --wine ]; then
    wine=1
    shift
fi
launcher=$1
work=$(mktemp -d)
pid="" xev_pid=""
stop() {
    [ -z "$xev_pid" ] || kill "$xev_pid" 2>/dev/null
    if [ -n "$wine" ] && [ -s "$work/prefix" ]; then
        # with-wine waits on the launcher: ending the prefix's programs lets it clean up.
        WINEPREFIX=$(cat "$work/prefix") wineserver -k 2>/dev/null
        wait "$pid" 2>/dev/null
    fi
    [ -z "$pid" ] || kill "$pid" 2>/dev/null
    rm -rf "$work"
}
trap stop EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Nothing answers on this port, and the folders are our own: no real user data is touched.
hold_silent_udp_port ||
    fail "no free port"
port=$silent_port
if [ -n "$wine" ]; then
    TMPDIR="$work" VANTOR_WINE_PREFIX_OUT="$work/prefix" \
        "$here/../with-wine" "$launcher" --server "127.0.0.1:$port" --dir "$work/game" --page login &
else
    LOCALAPPDATA="$work/localappdata" HOME="$work/home" XDG_DATA_HOME="$work/data" \
        "$launcher" --server "127.0.0.1:$port" --dir "$work/game" --page login &
fi
pid=$!

wid=""
# Up to 10 s; under Wine up to 60 s, as the first program may wait for with-wine's template.
for _ in $(seq 1 $([ -n "$wine" ] && echo 600 || echo 100)); do
    wid=$(xdotool search --name "Vantor - Launcher" 2>/dev/null | head -n1)
    [ -n "$wid" ] && break
    sleep 0.1
done
[ -n "$wid" ] || fail "the launcher window did not appear"
sleep 0.5

# Undecorated: the window asks for no decorations, and nothing of a frame or caption is drawn
# around the page (it is exactly the page's size).
read -r hint_flags _ decorations _ <<<"$(xprop -id "$wid" _MOTIF_WM_HINTS | sed 's/.*= //; s/,/ /g')"
[ $((hint_flags & 2)) -ne 0 ] && [ "$((decorations))" -eq 0 ] ||
    fail "the window asks for decorations: $(xprop -id "$wid" _MOTIF_WM_HINTS)"
eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "$WIDTH x $HEIGHT" = "760 x 560" ] || fail "the window is $WIDTH x $HEIGHT, not the page's 760 x 560"

position() {
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    echo "$X $Y"
}
# Presses the left button at window point (x, y), moves by (dx, dy) in steps, releases.
press_and_move() {
    local x=$1 y=$2 dx=$3 dy=$4
    read -r wx wy <<<"$(position)"
    xdotool mousemove $((wx + x)) $((wy + y)); sleep 0.2
    xdotool mousemove $((wx + x + 1)) $((wy + y)); sleep 0.2   # the launcher sees the mouse here first
    xdotool mousemove $((wx + x)) $((wy + y)); sleep 0.2
    xdotool mousedown 1; sleep 0.2
    for step in 1 2 3 4 5; do
        xdotool mousemove $((wx + x + dx * step / 5)) $((wy + y + dy * step / 5)); sleep 0.1
    done
    sleep 0.2
    xdotool mouseup 1; sleep 0.3   # the release ends the drag before anything else comes
}
alive() { kill -0 "$pid" 2>/dev/null; }
# Waits (up to 10 s) until the window stands at "x y"; false, with the window where it is, if not.
wait_position() {
    for _ in $(seq 1 100); do
        [ "$(position)" = "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

# The window is mapped before it is centred: wait until it stands still away from the corner.
start=$(position)
for _ in $(seq 1 50); do
    sleep 0.1
    now=$(position)
    [ "$now" = "$start" ] && [ "$now" != "0 0" ] && break
    start=$now
done
read -r sx sy <<<"$start"
press_and_move 60 470 80 -40   # empty space below the log-in form
moved="$((sx + 80)) $((sy - 40))"
# The window follows the mouse exactly: it gets to where the mouse took it.
wait_position "$moved" || fail "the drag moved the window from $start to $(position), not by (80, -40)"

# The title bar's minimise button, released off it; then a drag back on empty space. The
# launcher takes the events in order, so once the window is back where it started, the press on
# the button was handled as well: had it dragged the window, the window would stand 60 lower.
press_and_move 708 15 0 60
press_and_move 60 470 -80 40
wait_position "$start" || fail "after a press on a button and a drag back the window is at $(position), not $start"
alive || fail "the launcher ended after a press on the minimise button"

# The colour of one pixel of the window (5, 40 unless given): the banner's near-black band only
# exists on the home page.
pixel() {
    import -window "$wid" "$work/window.png" 2>/dev/null || return
    convert "$work/window.png" -crop "1x1+${1:-5}+${2:-40}" -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:
}
xdotool windowfocus "$wid"
[ "$(xdotool getwindowfocus)" = "$wid" ] || fail "the launcher window did not get the keyboard focus"
[ "$(pixel)" != "10,10,10" ] || fail "the launcher did not start on the log-in page"
xdotool key Escape
for _ in $(seq 1 50); do
    [ "$(pixel)" = "10,10,10" ] && break
    sleep 0.1
done
alive || fail "Escape closed the launcher"
[ "$(pixel)" = "10,10,10" ] || fail "Escape on the log-in page did not go back home"
# Escape on the home page, then the pointer onto the close button: once the button lights up
# the launcher has handled the key before it.
xdotool key Escape
read -r wx wy <<<"$(position)"
xdotool mousemove $((wx + 741)) $((wy + 15))
xdotool mousemove $((wx + 740)) $((wy + 15))
for _ in $(seq 1 100); do
    alive || break
    [ "$(pixel 729 15)" = "96,34,34" ] && break
    sleep 0.1
done
alive || fail "Escape on the home page closed the launcher"
[ "$(pixel 729 15)" = "96,34,34" ] || fail "the close button did not light up under the pointer after Escape"
xdotool mousemove $((wx + 400)) $((wy + 300))

# The minimise button asks the window manager to iconify the window. This Xvfb has none: the
# request is read on the root window, and the answers a window manager gives (iconified, then
# shown again) are set by hand.
xev -root -event substructure >"$work/root-events" 2>&1 &
xev_pid=$!
read -r wx wy <<<"$(position)"
for _ in $(seq 1 50); do   # xev listens once it sees the window moved by a pixel and back
    xdotool windowmove "$wid" $((wx + 1)) "$wy"
    xdotool windowmove "$wid" "$wx" "$wy"
    grep -q ConfigureNotify "$work/root-events" && break
    sleep 0.1
done
grep -q ConfigureNotify "$work/root-events" || fail "xev did not start listening on the root window"
for _ in $(seq 1 50); do
    [ "$(position)" = "$wx $wy" ] && break
    sleep 0.1
done
xdotool mousemove $((wx + 708)) $((wy + 15)); sleep 0.3
xdotool click 1
for _ in $(seq 1 50); do
    grep -q "WM_CHANGE_STATE" "$work/root-events" && break
    sleep 0.1
done
grep -q "WM_CHANGE_STATE" "$work/root-events" || fail "the minimise button did not ask to iconify the window"
alive || fail "the launcher ended when it was minimised"
python3 "$here/set_wm_state.py" "$wid" 3   # iconified
python3 "$here/set_wm_state.py" "$wid" 1   # shown again
# Back: the close button lights up under the pointer again.
hovered=""
for _ in $(seq 1 50); do
    read -r wx wy <<<"$(position)"
    xdotool mousemove $((wx + 741)) $((wy + 15)); sleep 0.05
    xdotool mousemove $((wx + 740)) $((wy + 15)); sleep 0.1
    [ "$(pixel 729 15)" = "96,34,34" ] && hovered=1 && break
done
[ -n "$hovered" ] || fail "the launcher did not come back after it was minimised"
alive || fail "the launcher ended after it was shown again"

read -r wx wy <<<"$(position)"
xdotool mousemove $((wx + 740)) $((wy + 15)); sleep 0.3
xdotool click 1
for _ in $(seq 1 50); do
    alive || break
    sleep 0.1
done
alive && fail "the close button did not end the launcher"
wait "$pid"
rc=$?
[ "$rc" -eq 0 ] || fail "the launcher ended with exit code $rc"
echo "shell window: undecorated; drag, widget press, Escape, minimise and close behave"
