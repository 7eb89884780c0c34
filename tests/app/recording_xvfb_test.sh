#!/bin/sh
# Recording from a JACK input as a user does it under Xvfb: a private jackd on
# its dummy driver and a tone client of the test. zelt lists the server as an
# audio input in the Inputs panel; its name is clicked, R starts a recording
# (a new Zel with its default layer, bound to that input), the tone client
# sounds 440 Hz for 5 s into zelt's capture ports, R again stops. The window
# shows the note (screenshot); SIGTERM saves the Zel, which holds one long
# note at 440 Hz (within 5 cents), starting within 10 ms of the tone's
# arrival in document time (the take's work file as zelt places it).
# Usage: recording_xvfb_test.sh <zelt> <jack_tone_sender> <view_note_edits_document> [screenshot folder]
set -eu
zelt=$1
sender=$2
printer=$3
shots=${4:-}
work=$(mktemp -d)
server="zelt-e2e-rec-$$"
jackpid=""
senderpid=""
cleanup() {
    [ -z "$senderpid" ] || kill "$senderpid" 2> /dev/null || true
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

mkfifo "$work/commands"
"$sender" "$server" < "$work/commands" > "$work/sender.log" 2>&1 &
senderpid=$!
exec 3> "$work/commands"
tries=0
until grep -q ready "$work/sender.log"; do
    tries=$((tries + 1)); [ $tries -ge 200 ] && fail "the tone client did not start"; sleep 0.05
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
    shown() { [ -n "$(window_of "$1")" ]; }
    shot() { import -window root "$work/$1.png" < /dev/null 2> /dev/null || true; }
    # The opened Inputs panel moves up: its blue title bar is then at y 402
    # (closed, the Layers list lies there on black).
    inputs_open() {
        green=$(import -window root -crop 1x1+200+402 txt:- < /dev/null 2> /dev/null |
                sed -n "s/.*srgb([0-9]*,\([0-9]*\),[0-9]*).*/\1/p")
        [ "${green:-0}" -gt 80 ]
    }
    "$1" 2> "$work/zelt.log" &
    pid=$!
    if wait_for shown Zelt; then
        sleep 4
        main=$(window_of Zelt)
        xdotool windowfocus --sync "$main"
        echo "$main" > "$work/main"
        shot start
        # The Inputs panel opened, then the JACK server'"'"'s row clicked.
        panel=$(cat "$work/inputs-title")
        # A loaded machine can take seconds to answer the click, or lose it
        # while the window is still being mapped: clicked again after 20 s.
        clicks=0
        until inputs_open; do
            [ $clicks -ge 3 ] && { echo "the Inputs panel did not open" > "$work/problem"; break; }
            clicks=$((clicks + 1))
            xdotool mousemove $panel click 1
            tries=0
            until inputs_open || [ $tries -ge 100 ]; do tries=$((tries + 1)); sleep 0.2; done
        done
        sleep 0.5
        shot inputs
        row=$(cat "$work/jack-row")
        xdotool mousemove $row click 1; sleep 1
        shot picked
        xdotool key r; sleep 2
        shot armed
        if wait_for grep -q connected "$work/sender.log"; then
            echo "tone 440 5 1" > "$work/to-tone"
            wait_for grep -q toned "$work/sender.log"
            sleep 0.5
            xdotool key r
            # R ends the take: zelt says so once the analysis has read it all.
            wait_for grep -q "recording finished" "$work/zelt.log" ||
                echo "R did not end the recording" > "$work/problem"
            sleep 1
            shot recorded
            # The audio of the take as the recording placed it (its work file).
            wav=$(find "$VANTREL_HOME" -name "*.fw" -size +1k | head -1)
            [ -z "$wav" ] || cp "$wav" "$work/take.wav"
        fi
    fi
    kill -TERM $pid
    status=0
    wait $pid || status=$?
    echo $status > "$work/status"
' sh "$zelt" "$work" "$(dirname "$0")/shown_windows.sh" &
xpid=$!
# Where the window script clicks (unscaled client pixels of the default layout).
echo "64 502" > "$work/inputs-title"
echo "130 450" > "$work/jack-row"
while kill -0 $xpid 2> /dev/null; do
    if [ -f "$work/to-tone" ]; then
        cat "$work/to-tone" >&3
        rm -f "$work/to-tone"
    fi
    sleep 0.05
done
exec 3>&-

keep_screenshots "$shots"
[ ! -f "$work/problem" ] || fail "$(cat "$work/problem")"
[ -f "$work/status" ] || fail "zelt did not run"
[ -f "$work/main" ] || fail "zelt showed no window"
grep -q connected "$work/sender.log" || fail "R did not open the JACK input's capture ports"
grep -q toned "$work/sender.log" || fail "the tone did not sound"
[ "$(cat "$work/status")" = 0 ] || fail "zelt ended with $(cat "$work/status") after SIGTERM"
zel=$(find "$work/home" -name "*.zel" -size +0 | head -1)
[ -n "$zel" ] || fail "no Zel was saved"
"$printer" --print "$zel" > "$work/notes.txt" || fail "the Zel cannot be read"
cat "$work/notes.txt"
[ -f "$work/take.wav" ] || fail "the take left no work file"
xruns=$(sed -n 's/^toned .* xruns \([0-9]*\).*/\1/p' "$work/sender.log" | head -1)
/usr/bin/python3 - "$work/notes.txt" "${xruns:-0}" "$work/take.wav" "$work/zelt.log" <<'PY' || fail "the recording is not the tone"
import array, math, re, sys, wave
notes = []
for line in open(sys.argv[1]):
    parts = line.split()
    if parts and parts[0] == "note":
        notes.append((float(parts[1]), float(parts[2]), float(parts[3])))
xruns = int(sys.argv[2])
cents_of = lambda hz: 1200 * math.log2(hz / 440.0)
limit = 5
if xruns == 0:
    long = [n for n in notes if n[1] - n[0] > 3.0]
    if len(long) != 1:
        sys.exit("expected one long note, found %r" % notes)
else:
    # The server missed cycles during the tone (a loaded machine): the tone
    # reached the recording in pieces. Each piece is A4; the longest is judged.
    print("the JACK server had %d xruns during the tone" % xruns)
    if not notes or any(abs(cents_of(n[2])) > 25 for n in notes):
        sys.exit("expected pieces of the tone, found %r" % notes)
    long = [max(notes, key=lambda n: n[1] - n[0])]
    if long[0][1] - long[0][0] < 1.0:
        sys.exit("no piece of the tone lasts a second: %r" % notes)
    # The pieces' joins shift the phase, which pulls the measured pitch a little.
    limit = 10
start, end, hz = long[0]
cents = cents_of(hz)
print("note %.3f-%.3f s at %.2f Hz (%+.1f cents)" % (start, end, hz, cents))
if abs(cents) > limit:
    sys.exit("the note is %.1f cents from 440 Hz" % cents)
# zelt says where the take begins in the document (the output's position as
# the capture started, less the input latency): the work file's sample n sits
# n / rate later. The tone arrives at its first sample above a tenth of the
# take's peak.
begins = [float(m.group(1)) for m in
          (re.match(r"zelt: recording from (-?[0-9.]+) s", line) for line in open(sys.argv[4])) if m]
if len(begins) != 1:
    sys.exit("zelt did not say where the take begins: %r" % begins)
with wave.open(sys.argv[3]) as take:
    rate = take.getframerate()
    channels = take.getnchannels()
    if take.getsampwidth() != 2:
        sys.exit("the work file is not 16-bit")
    samples = array.array("h", take.readframes(take.getnframes()))
peak = max((abs(v) for v in samples), default=0)
if peak == 0:
    sys.exit("the work file holds silence")
first = next(i for i, v in enumerate(samples) if abs(v) > peak / 10) // channels
arrival = begins[0] + first / rate
onset = min(n[0] for n in notes)
frame = float(open(sys.argv[1]).readline().split()[2])
latency = [float(m.group(1)) for m in
           (re.search(r"input latency ([0-9.]+) s", line) for line in open(sys.argv[4])) if m][0]
print("the take begins at %.4f s; the tone arrives at %.4f s in document time, the first note starts at %.4f s (%+.1f ms, frames of %.1f ms, input latency %.1f ms)"
      % (begins[0], arrival, onset, 1000 * (onset - arrival), 1000 * frame, 1000 * latency))
if abs(onset - arrival) > 0.010:
    sys.exit("the note starts %+.1f ms from the tone, not within 10 ms" % (1000 * (onset - arrival)))
PY
echo "Recording from a JACK input under Xvfb: one note at 440 Hz"
