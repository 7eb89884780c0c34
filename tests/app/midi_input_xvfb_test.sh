#!/bin/sh
# A MIDI keyboard on JACK drives zelt under Xvfb as a user sees it: a private
# jackd on its dummy driver and a keyboard client of the test; zelt lists the
# keyboard as an input and opens its port. Ctrl+M shows the learn prompt; the
# keyboard's controller 1 makes it "... controlled by Modulation on input
# keyboard:out ..."; a click on the layer's level slider binds it; Ctrl+M
# ends learn mode and "keyboard out.ini" lists the binding; controller 1 at 0
# and at 127 then moves the slider (and the layer's level) from one end to
# the other. A flood of controller messages (as many of 1,000,000 in a second
# as JACK carries) leaves zelt serving: controller 1 at 0 still moves the
# slider back, and SIGTERM ends zelt cleanly.
# Usage: midi_input_xvfb_test.sh <zelt> <midi_keyboard_sender> [screenshot folder]
set -eu
zelt=$1
sender=$2
shots=${3:-}
work=$(mktemp -d)
server="zelt-e2e-midi-$$"
jackpid=""
cleanup() {
    [ -z "$jackpid" ] || kill "$jackpid" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/separation_test_home.sh"
use_test_home
export SDL_AUDIODRIVER=dummy DBUS_SESSION_BUS_ADDRESS=disabled: JACK_NO_AUDIO_RESERVATION=1
export JACK_DEFAULT_SERVER="$server"

if ! command -v jackd > /dev/null 2>&1; then
    echo "jackd is missing: skipped"
    exit 0
fi
jackd -n "$server" -r -S -t 5000 -d dummy -r 48000 -p 256 > /dev/null 2>&1 &
jackpid=$!
tries=0
until jack_lsp -s "$server" > /dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -ge 100 ]; then
        echo "jackd did not start: skipped"
        exit 0
    fi
    sleep 0.05
done

# A Zel with one layer: a MIDI file of one note.
/usr/bin/python3 - "$work/one.mid" <<'PY'
import struct, sys
def track(events):
    return b"MTrk" + struct.pack(">I", len(events)) + events
conductor = bytes([0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0xFF, 0x2F, 0])
notes = bytes([0, 0xFF, 0x03, 5]) + b"Piano" + bytes([0, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0, 0xFF, 0x2F, 0])
with open(sys.argv[1], "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 1, 2, 480) + track(conductor) + track(notes))
PY

mkfifo "$work/keys"
"$sender" "$server" < "$work/keys" > "$work/sender.log" 2>&1 &
senderpid=$!
exec 3> "$work/keys"
tries=0
until grep -q ready "$work/sender.log"; do
    tries=$((tries + 1)); [ $tries -ge 200 ] && fail "the keyboard client did not start"; sleep 0.05
done

xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" sh -c '
    work=$2
    . "$3"
    wait_for() {   # wait_for <test command...>: up to 60 s
        tries=0
        until "$@" > /dev/null 2>&1; do
            tries=$((tries + 1)); [ $tries -ge 600 ] && return 1; sleep 0.1
        done
    }
    shot() { import -window root "$work/$1.png" < /dev/null 2> /dev/null || true; }
    "$1" "$work/one.mid" 2> "$work/zelt.log" &
    pid=$!
    if wait_for found "$work/home" -name one.zel -size +0 && wait_for grep -q connected "$work/sender.log"; then
        sleep 2
        main=$(window_of Zelt)
        echo "$main" > "$work/main"
        xdotool windowfocus --sync "$main"
        shot start
        xdotool key ctrl+m; sleep 1
        shot waiting
        echo "b0 01 40" > "$work/to-keyboard"; sleep 1
        shot learned
        # The Piano layer'"'"'s level slider in the Layers panel.
        xdotool mousemove 130 279 click 1; sleep 1
        shot bound
        xdotool key ctrl+m; sleep 1
        echo "b0 01 00" > "$work/to-keyboard"; sleep 1
        shot low
        import -window root -crop 220x22+20+268 "$work/low.ppm" < /dev/null 2> /dev/null || true
        echo "b0 01 7f" > "$work/to-keyboard"; sleep 1
        shot high
        import -window root -crop 220x22+20+268 "$work/high.ppm" < /dev/null 2> /dev/null || true
        echo "flood 1000000" > "$work/to-keyboard"
        wait_for grep -q flooded "$work/sender.log"
        echo "b0 01 00" > "$work/to-keyboard"; sleep 1
        shot after-flood
        import -window root -crop 220x22+20+268 "$work/after.ppm" < /dev/null 2> /dev/null || true
    fi
    find "$work/home" -name "keyboard out.ini" -exec cp {} "$work/" \; 2> /dev/null || true
    kill -TERM $pid
    status=0
    wait $pid || status=$?
    echo $status > "$work/status"
' sh "$zelt" "$work" "$(dirname "$0")/shown_windows.sh" &
xpid=$!
# The lines the window script leaves in "$work/to-keyboard" go to the keyboard.
sent=0
while kill -0 $xpid 2> /dev/null; do
    if [ -f "$work/to-keyboard" ]; then
        cat "$work/to-keyboard" >&3
        rm -f "$work/to-keyboard"
        sent=$((sent + 1))
    fi
    sleep 0.05
done
exec 3>&-
wait $senderpid 2> /dev/null || true

keep_screenshots "$shots"
[ -f "$work/status" ] || fail "zelt did not run"
[ -f "$work/main" ] || fail "zelt did not open the keyboard's port"
[ "$(cat "$work/status")" = 0 ] || fail "zelt ended with $(cat "$work/status") after SIGTERM"
echo "sent $sent messages"
[ -f "$work/keyboard out.ini" ] || fail "learn mode's end wrote no keyboard out.ini"
grep flooded "$work/sender.log" || fail "the keyboard did not flood"
/usr/bin/python3 - "$work/keyboard out.ini" "$work/low.ppm" "$work/high.ppm" "$(dirname "$0")/.." "$work/after.ppm" <<'PY' || fail "the binding or the slider is not what the keyboard did"
import sys
sys.path.insert(0, sys.argv[4])
from ppm_image import read_ppm
text = open(sys.argv[1], "rb").read().decode("utf-16")
lines = [l for l in text.split("\r\n") if l.startswith("[Modulation]\t{")]
# The level slider (control 22 = 0x16) of the instruments panel, beside the default Vibrato.
bound = [l for l in lines if "0x16 }" in l]
if not bound:
    sys.exit("no Modulation binding of a level slider in the device file:\n" + "\n".join(lines))
print("binding:", bound[0])
w1, h1, low = read_ppm(sys.argv[2])
w2, h2, high = read_ppm(sys.argv[3])
if (w1, h1) != (w2, h2) or w1 == 0:
    sys.exit("slider crops missing")
differ = sum(1 for i in range(0, len(low), 3) if low[i:i + 3] != high[i:i + 3])
print("slider pixels that moved:", differ, "of", w1 * h1)
if differ < w1 * h1 // 20:
    sys.exit("controller 1 at 0 and 127 left the level slider where it was")
w3, h3, after = read_ppm(sys.argv[5])
back = sum(1 for i in range(0, len(low), 3) if low[i:i + 3] != after[i:i + 3])
print("after the flood, pixels unlike controller 1 at 0:", back)
if back > w1 * h1 // 50:
    sys.exit("after the flood controller 1 at 0 did not bring the slider back")
PY
echo "MIDI input under Xvfb: learned, bound and moved"
