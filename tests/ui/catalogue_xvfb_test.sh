#!/bin/sh
# The Level slider of the catalogue under Xvfb as a user works it, with the
# output recorded by SDL's disk driver: on the Zel of the note edit check
# (view_note_edits_document), "Audition Effects & Sounds" switched on in the
# View menu, the Level panel opened by its title, the 440 Hz note clicked,
# Space; the pointer rests on the Level slider where it means -6 dB (heard
# while the note plays: the output drops about 6 dB from the hover on), a click keeps it (the
# screenshot shows the slider at -6 dB); Ctrl+Z and Space: the note plays at
# its first level again.
# Usage: catalogue_xvfb_test.sh <zelt> <view_note_edits_document> [artifact folder]
set -eu
zelt=$1
maker=$2
artifacts=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
use_test_home
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/out.raw"

"$maker" "$work" > "$work/expected.txt" 2> "$work/maker.log" || { cat "$work/maker.log"; fail "no document"; }
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
    work=$1
    . "$3"
    "$2" "$work/edits.zel" 2> "$work/zelt.log" &
    pid=$!
    shot() { import -window root "$work/$1.png" < /dev/null 2> /dev/null || true; }
    wait_for Zelt 600 || true
    sleep 5
    # View > Audition Effects & Sounds.
    xdotool mousemove 510 75 sleep 0.3 click 1 sleep 0.8 mousemove 580 109 sleep 0.4 click 1 sleep 0.8
    # The Level panel opened by its title, the 440 Hz note selected.
    xdotool mousemove 1367 179 sleep 0.5 click 1 sleep 1.5
    xdotool mousemove 507 448 sleep 0.5 click 1 sleep 1
    xdotool mousemove 700 600 sleep 0.5
    xdotool key space
    sleep 0.25
    xdotool mousemove 1421 204
    sleep 0.35
    shot hover
    xdotool click 1
    sleep 1.5
    shot clicked
    xdotool mousemove 700 600 sleep 0.3
    xdotool key ctrl+z
    sleep 0.8
    shot undone
    xdotool key space
    sleep 2
    kill -TERM $pid
    wait $pid || true
' sh "$work" "$zelt" "$(dirname "$0")/../app/shown_windows.sh"
keep_screenshots "$artifacts"
[ -s "$work/out.raw" ] || fail "nothing was played"
python3 - "$work/out.raw" <<'PY' || fail "the output did not follow the slider"
import math, struct, sys
data = open(sys.argv[1], "rb").read()
n = len(data) // 2
samples = struct.unpack("<%dh" % n, data[: n * 2])
frames = [(samples[i] + samples[i + 1]) / 2 for i in range(0, n - 1, 2)]
window = 2205   # 50 ms at 44.1 kHz
levels = []
for k in range(len(frames) // window):
    part = frames[k * window:(k + 1) * window]
    rms = math.sqrt(sum(x * x for x in part) / window)
    levels.append(20 * math.log10(rms / 32768) if rms > 1 else None)
# Runs of sounding windows: the first play (before and after the hover), then the replay.
runs, run = [], []
for level in levels:
    if level is None or level < -30:
        if run:
            runs.append(run)
        run = []
    else:
        run.append(level)
if run:
    runs.append(run)
print("runs:", [["%.2f" % v for v in r] for r in runs])
first, replay = runs[0], runs[1]
before = first[1]
# The windows of the first play after the hover took effect (the play's last,
# fading window left out); under load the hover may take a few windows longer.
dropped = [v for v in first[1:-1] if v < before - 3.0]
assert len(dropped) >= 2, "the hover was not heard during the play"
after = sorted(dropped)[len(dropped) // 2]
drop = before - after
print("before %.2f dB, after the hover %.2f dB, drop %.2f dB, replay %.2f dB" % (before, after, drop, replay[2]))
assert 5.0 < drop < 7.0, drop
assert abs(replay[2] - before) < 0.1, replay[2]
PY
echo "catalogue slider under Xvfb: ok"
