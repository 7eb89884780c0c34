#!/bin/sh
# A Level handle in zelt under Xvfb as a user works it, on the test tool's
# Zel whose 440 Hz tone carries a Level (view_note_edits_document --level):
# click the tone, open the Level panel and click Level's name: the handle's
# box lies under the tone's span. Press the box and drag across its lower
# quarter: the tone is drawn darker. Ctrl+Z: the tone is drawn as before.
# The output is recorded by SDL's disk driver: Space plays the selected tone
# on to the loop's end (the three tones) as it is, after Ctrl+Y brings the
# drag back (the 440 Hz tone quieter, the 660 Hz one as it was) and after
# Ctrl+Z again (as before).
# Usage: effect_handles_xvfb_test.sh <zelt> <view_note_edits_document> [artifact folder]
set -eu
zelt=$1
maker=$2
artifacts=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
use_test_home
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/out.raw"

"$maker" --level "$work" > /dev/null 2> "$work/maker.log" || { cat "$work/maker.log"; fail "no document"; }
boxes="$(dirname "$0")/note_edits_boxes.py"
red="$(dirname "$0")/effect_handle_red.py"
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" sh -c '
    work=$1
    boxes=$3
    red=$4
    "$2" "$work/edits.zel" 2> "$work/zelt.log" &
    pid=$!
    shot() {
        sleep 1.5
        import -window root "$work/$1.png" < /dev/null 2> /dev/null
        convert "$work/$1.png" "$work/$1.ppm"
        python3 "$boxes" "$work/$1.ppm" > "$work/$1.boxes"
    }
    # Selected notes pulse: eight shots across two seconds of it. The display
    # stops drawing some seconds after the last input, freezing the pulse
    # wherever it stood, so a pointer nudge in the empty note area comes
    # before each shot (a loaded machine takes seconds over each).
    pulse() {
        for k in 1 2 3 4 5 6 7 8; do
            xdotool mousemove 700 $((300 + k % 2))
            sleep 0.23
            import -window root "$work/$1_$k.png" < /dev/null 2> /dev/null
            convert "$work/$1_$k.png" "$work/$1_$k.ppm"
        done
    }
    # Space: the audio device opens again and the disk driver starts its file
    # afresh; once it holds 7 s (the tone to the loop end is 6.5 s; 44.1 kHz,
    # two 16-bit channels) the play is kept under its name.
    play() {
        before=$(stat -c %s "$work/out.raw" 2> /dev/null || echo 0)
        xdotool key space
        restarted=0
        waited=0
        while [ $waited -lt 1200 ]; do
            now=$(stat -c %s "$work/out.raw" 2> /dev/null || echo 0)
            if [ "$now" -lt "$before" ] || [ "$before" -eq 0 ]; then restarted=1; fi
            if [ $restarted -eq 1 ] && [ "$now" -ge $((7 * 176400)) ]; then break; fi
            waited=$((waited + 1))
            sleep 0.1
        done
        cp "$work/out.raw" "$work/$1.raw"
    }
    tries=0
    until [ -s "$work/start.boxes" ] && [ "$(wc -l < "$work/start.boxes")" -ge 3 ]; do
        tries=$((tries + 1))
        if [ $tries -ge 40 ]; then break; fi
        shot start
    done
    main=$(xdotool search --name "^Zelt\$" | head -1)
    xdotool windowfocus "$main" 2> /dev/null || true
    # A release on a note plays it, and a playing note is drawn brighter: the
    # transport'"'"'s stop button ends that play before the shots.
    stop() { xdotool mousemove 953 76 sleep 0.3 click 1 sleep 0.5 mousemove 700 300; }
    # The first note from the left is the 440 Hz tone.
    set -- $(awk "NR == 1 { print int((\$1 + \$3) / 2), int((\$2 + \$4) / 2) }" "$work/start.boxes")
    xdotool mousemove $1 $2 sleep 0.4 click 1 sleep 0.8
    # The Level panel opened by its title, then Level made current by its name.
    xdotool mousemove 1688 179 sleep 0.4 click 1 sleep 1.5
    xdotool mousemove 1688 204 sleep 0.4 click 1 sleep 0.8
    stop
    shot current
    pulse current
    # The handle: the lowest red box.
    set -- $(sort -n -k2 "$work/current.boxes" | tail -1)
    y=$(( $4 - ($4 - $2) / 5 ))
    xdotool mousemove $(( $1 + 4 )) $y sleep 0.8 mousedown 1 sleep 0.3
    x=$(( $1 + 4 ))
    while [ $x -lt $(( $3 - 4 )) ]; do
        x=$(( x + 8 ))
        xdotool mousemove $x $y sleep 0.05
    done
    xdotool mouseup 1 sleep 0.5
    stop
    # A loaded machine draws the change late: shots again until it shows.
    until_drawn() {
        for try in 1 2 3 4 5 6 7 8 9 10; do
            shot $1
            pulse $1
            python3 "$red" "$work" $1 current $2 $3 && return 0
        done
    }
    until_drawn dragged darker 6
    xdotool key ctrl+z
    until_drawn undone alike 4
    # Heard last (the view follows the play): as it was, redone, undone again.
    play as_it_was
    xdotool key ctrl+y
    play redone
    xdotool key ctrl+z
    play undone_again
    kill -TERM $pid 2> /dev/null || true
    wait $pid || true
' sh "$work" "$zelt" "$boxes" "$red"
keep_screenshots "$artifacts"
[ -s "$work/current.boxes" ] || fail "no screenshot"
python3 - "$work" "$(dirname "$0")" <<'PY' || fail "the handle did not shape the tone"
import sys
work = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from effect_handle_red import handle_and_tone, mean_red

handle, tone = handle_and_tone(work)
# The box lies under the tone's span (its margins a few pixels wider).
if not (abs(handle[0] - tone[0]) <= 12 and abs(handle[2] - tone[2]) <= 12):
    sys.exit("handle %s not under the tone %s" % (handle, tone))
before = mean_red(work, "current", tone)
after = mean_red(work, "dragged", tone)
undone = mean_red(work, "undone", tone)
print("tone red: before %.1f, after the drag %.1f, after Ctrl+Z %.1f" % (before, after, undone))
if not after < before - 6:
    sys.exit("the tone was not drawn darker")
if abs(undone - before) > 4:
    sys.exit("Ctrl+Z did not bring the tone back")
PY
[ -s "$work/undone_again.raw" ] || fail "nothing was played"
python3 - "$work" <<'PY' || fail "the handle did not make the tone sound quieter"
import math, os, struct, sys

def tones(name):
    # The sounding runs of a play (50 ms windows at 44.1 kHz): its tones.
    data = open(os.path.join(sys.argv[1], name + ".raw"), "rb").read()
    n = len(data) // 2
    samples = struct.unpack("<%dh" % n, data[: n * 2])
    frames = [(samples[i] + samples[i + 1]) / 2 for i in range(0, n - 1, 2)]
    window = 2205
    runs, run = [], []
    for k in range(len(frames) // window):
        part = frames[k * window:(k + 1) * window]
        rms = math.sqrt(sum(x * x for x in part) / window)
        if rms > 1:
            run.append(20 * math.log10(rms / 32768))
        else:
            if len(run) >= 4:
                runs.append(run)
            run = []
    if len(run) >= 4:
        runs.append(run)
    if len(runs) < 2:
        sys.exit("%s: %d tones heard" % (name, len(runs)))
    # The middle of the 440 Hz tone (the stroke covered it) and of the 660 Hz one.
    def middle(r):
        part = sorted(r[len(r) // 3: 2 * len(r) // 3])
        return part[len(part) // 2]
    return middle(runs[0]), middle(runs[1])

before, other = tones("as_it_was")
dragged, other_dragged = tones("redone")
undone, other_undone = tones("undone_again")
print("440 Hz played: before %.2f dB, with the drag %.2f dB, after Ctrl+Z %.2f dB; 660 Hz %.2f, %.2f, %.2f"
      % (before, dragged, undone, other, other_dragged, other_undone))
if not dragged < before - 6:
    sys.exit("the dragged tone did not play quieter")
if abs(undone - before) > 0.1:
    sys.exit("Ctrl+Z did not bring the level back")
if max(other, other_dragged, other_undone) - min(other, other_dragged, other_undone) > 0.1:
    sys.exit("the other tone changed")
PY
echo "effect handle shaped the tone and its sound, and Ctrl+Z restored both"
