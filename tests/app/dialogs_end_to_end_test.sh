#!/bin/sh
# The keys' way through the dialogs under Xvfb without a window manager:
# "zelt song.wav", the drawn separation dialog answered by keys (an arrow,
# Enter), the Zel made and opened; its note dragged a semitone up and Ctrl+S:
# song.zel holds the moved note (read back by the note edit check's tool);
# Ctrl+O in GTK's chooser, a path typed and Enter: other.zel joins the list;
# Ctrl+O and Escape opens nothing; SIGTERM ends zelt with 0. Usage:
# dialogs_end_to_end_test.sh <zelt> <view_note_edits_document> [screenshot folder]
set -eu
zelt=$1
printer=$2
shots=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/separation_test_home.sh"
use_test_home
make_a4_wave "$work/song.wav" 2 1
export DBUS_SESSION_BUS_ADDRESS=disabled:
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" sh -c '
    work=$2
    tools=$3
    notes=$4
    . "$5"
    wait_for() {   # wait_for <test command...>: up to 60 s
        tries=0
        until "$@" > /dev/null 2>&1; do
            tries=$((tries + 1)); [ $tries -ge 600 ] && return 1; sleep 0.1
        done
    }
    shown() { [ -n "$(window_of "$1")" ]; }
    hidden() { [ -z "$(window_of "$1")" ]; }
    "$1" "$work/song.wav" 2> "$work/zelt.log" &
    pid=$!
    if wait_for shown "Set Zeller Options..."; then
        sleep 0.5
        import -window "$(window_of "Set Zeller Options...")" "$work/options.png" < /dev/null 2> /dev/null || true
        # The arrow chooses "Single Instrument / SFX"; Enter accepts.
        xdotool key Up Return
        echo answered > "$work/options"
    fi
    wait_for found "$work/home" -name song.zel.unedited -size +0
    sleep 3
    document=$(find "$work/home" -name song.zel | head -n 1)
    if [ -n "$document" ]; then
        touch -d "2000-01-01" "$document"
        main=$(window_of Zelt)
        import -window root "$work/zel.png" < /dev/null 2> /dev/null || true
        convert "$work/zel.png" "$work/zel.ppm" 2> /dev/null || true
        python3 "$notes" "$work/zel.ppm" "$tools" > "$work/zel.box" 2> /dev/null || true
        if [ -s "$work/zel.box" ]; then
            set -- $(cat "$work/zel.box")
            x=$((($1 + $3) / 2)); y=$((($2 + $4) / 2))
            xdotool mousemove $x $y; sleep 0.4
            xdotool click 1; sleep 0.6
            xdotool mousedown 1; sleep 0.3
            # The pitch follows once the pointer is more than 12 px away; a
            # semitone is about 7 px at this size.
            for step in 4 8 12 14 10 7; do xdotool mousemove $x $((y - step)); sleep 0.1; done
            sleep 0.3; xdotool mouseup 1; sleep 1
            import -window root "$work/dragged.png" < /dev/null 2> /dev/null || true
        fi
        xdotool windowfocus --sync "$main" key ctrl+s
        wait_for found "$document" -newermt "2001-01-01"
        cp "$document" "$work/other.zel"
        xdotool windowfocus --sync "$main" key ctrl+o
        if wait_for shown Open; then
            sleep 1
            import -window root "$work/chooser.png" < /dev/null 2> /dev/null || true
            xdotool type --delay 20 "$work/other.zel"
            sleep 0.5
            xdotool key Return
            wait_for hidden Open && echo chosen > "$work/chosen"
        fi
        sleep 3
        xdotool windowfocus --sync "$main" key ctrl+o
        if wait_for shown Open; then
            sleep 1
            xdotool key Escape
            wait_for hidden Open && echo escaped > "$work/escaped"
        fi
        sleep 1
        import -window "$main" "$work/zels.png" < /dev/null 2> /dev/null || true
    fi
    kill -TERM $pid
    status=0
    wait $pid || status=$?
    echo $status > "$work/status"
' sh "$zelt" "$work" "$(dirname "$0")/../view" "$(dirname "$0")/dialogs_note_box.py" "$(dirname "$0")/shown_windows.sh"

keep_screenshots "$shots"
[ -f "$work/options" ] || fail "the separation dialog did not appear"
document=$(find "$work/home" -name song.zel | head -n 1)
[ -n "$document" ] || fail "no Zel document song.zel was made"
[ -n "$(find "$document" -newermt 2001-01-01)" ] || fail "Ctrl+S did not write song.zel again"
# The 440 Hz note was dragged a semitone up before Ctrl+S: song.zel holds it at 466 Hz.
"$printer" --print "$document" > "$work/saved.txt" || fail "song.zel cannot be read"
cat "$work/saved.txt"
awk '$1 == "note" && $4 > 430 && $4 < 450 { left++ } $1 == "note" && $4 > 457 && $4 < 475 { moved++ }
     END { exit !(left == 0 && moved == 1) }' \
    "$work/saved.txt" || fail "song.zel does not hold the note a semitone up"
[ -f "$work/chosen" ] || fail "the chooser did not take the typed path"
[ -f "$work/escaped" ] || fail "Escape did not close the chooser"
[ "$(cat "$work/status")" = 0 ] || fail "zelt ended with $(cat "$work/status") after SIGTERM"
# The list of Zels names other.zel once (UTF-16 in the list file).
list=$(find "$work/home" -name ZelList.zellist | head -n 1)
count=$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().count("other.zel".encode("utf-16-le")))' "$list")
[ "$count" -ge 1 ] || fail "other.zel did not join the list of Zels"
echo "the dragged note saved by Ctrl+S in song.zel; other.zel opened through the chooser; Escape opened nothing"
