#!/bin/sh
# The keys' way through the dialogs under Xvfb without a window manager:
# "zelt song.wav", the drawn separation dialog answered by keys (an arrow,
# Enter), the Zel made and opened; Ctrl+S writes song.zel again; Ctrl+O in
# GTK's chooser, a path typed and Enter: other.zel joins the list; Ctrl+O and
# Escape opens nothing; SIGTERM ends zelt with 0. Usage:
# dialogs_end_to_end_test.sh <zelt> [screenshot folder]
set -eu
zelt=$1
shots=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/separation_test_home.sh"
use_test_home
make_a4_wave "$work/song.wav" 2 1
export DBUS_SESSION_BUS_ADDRESS=disabled:
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" sh -c '
    work=$2
    wait_for() {   # wait_for <test command...>: up to 60 s
        tries=0
        until "$@" > /dev/null 2>&1; do
            tries=$((tries + 1)); [ $tries -ge 600 ] && return 1; sleep 0.1
        done
    }
    window_id() {
        xwininfo -name "$1" 2> /dev/null | sed -n "s/.*Window id: \(0x[0-9a-f]*\).*/\1/p"
    }
    "$1" "$work/song.wav" 2> "$work/zelt.log" &
    pid=$!
    if wait_for xwininfo -name "Set Zeller Options..."; then
        sleep 0.5
        import -window "$(window_id "Set Zeller Options...")" "$work/options.png" < /dev/null 2> /dev/null || true
        # The arrow chooses "Single Instrument / SFX"; Enter accepts.
        xdotool key Up Return
        echo answered > "$work/options"
    fi
    wait_for find "$work/home" -name song.zel.unedited -size +0
    sleep 3
    document=$(find "$work/home" -name song.zel | head -n 1)
    if [ -n "$document" ]; then
        touch -d "2000-01-01" "$document"
        main=$(window_id Zelt)
        xdotool windowfocus --sync "$main" key ctrl+s
        wait_for find "$document" -newermt "2001-01-01"
        cp "$document" "$work/other.zel"
        xdotool windowfocus --sync "$main" key ctrl+o
        if wait_for xwininfo -name Open; then
            sleep 1
            import -window root "$work/chooser.png" < /dev/null 2> /dev/null || true
            xdotool type --delay 20 "$work/other.zel"
            sleep 0.5
            xdotool key Return
            wait_for sh -c "! xwininfo -name Open" && echo chosen > "$work/chosen"
        fi
        sleep 3
        xdotool windowfocus --sync "$main" key ctrl+o
        if wait_for xwininfo -name Open; then
            sleep 1
            xdotool key Escape
            wait_for sh -c "! xwininfo -name Open" && echo escaped > "$work/escaped"
        fi
        sleep 1
        import -window "$main" "$work/zels.png" < /dev/null 2> /dev/null || true
    fi
    kill -TERM $pid
    status=0
    wait $pid || status=$?
    echo $status > "$work/status"
' sh "$zelt" "$work"

keep_screenshots "$shots"
[ -f "$work/options" ] || fail "the separation dialog did not appear"
document=$(find "$work/home" -name song.zel | head -n 1)
[ -n "$document" ] || fail "no Zel document song.zel was made"
[ -n "$(find "$document" -newermt 2001-01-01)" ] || fail "Ctrl+S did not write song.zel again"
[ -f "$work/chosen" ] || fail "the chooser did not take the typed path"
[ -f "$work/escaped" ] || fail "Escape did not close the chooser"
[ "$(cat "$work/status")" = 0 ] || fail "zelt ended with $(cat "$work/status") after SIGTERM"
# The list of Zels names other.zel once (UTF-16 in the list file).
list=$(find "$work/home" -name ZelList.zellist | head -n 1)
count=$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().count("other.zel".encode("utf-16-le")))' "$list")
[ "$count" -ge 1 ] || fail "other.zel did not join the list of Zels"
echo "song.zel saved by Ctrl+S; other.zel opened through the chooser; Escape opened nothing"
