#!/bin/sh
# A note plays when the button or the key that selected or moved it is
# released, under Xvfb with the output recorded by SDL's disk driver: on the
# Zel of the note edit check (view_note_edits_document), a click on the 440 Hz
# note plays it alone (no 660 Hz note follows); Up moves it a semitone, and
# the key's release plays it at 466 Hz.
# The disk driver starts its file again at each play: the file is removed
# before each play and copied aside once it holds the play.
# Usage: play_on_release_xvfb_test.sh <zelt> <view_note_edits_document> [artifact folder]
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
    # Once 2.5 s of the play were recorded, its output is kept as <name>.raw.
    keep() {
        await_output "$work/out.raw" 2.5 || true
        cp "$work/out.raw" "$work/$1.raw" 2> /dev/null || true
    }
    wait_for Zelt 600 || true
    sleep 5
    rm -f "$work/out.raw"
    xdotool mousemove 507 448 sleep 0.5 click 1
    keep clicked
    shot clicked
    # The transport'"'"'s stop button first, should the play still drain under
    # load: an arrow key plays at its release only what it moved while
    # nothing played.
    xdotool mousemove 926 76 sleep 0.3 click 1 sleep 0.8
    xdotool mousemove 700 600 sleep 0.3
    rm -f "$work/out.raw"
    xdotool key Up
    keep moved
    shot moved
    kill -TERM $pid
    wait $pid || true
' sh "$work" "$zelt" "$(dirname "$0")/../app/shown_windows.sh"
keep_screenshots "$artifacts"
for play in clicked moved; do
    [ -s "$work/$play.raw" ] || fail "the $play play did not start (no output)"
done
python3 - "$work" "$(dirname "$0")/.." <<'PY' || fail "the release did not play the selected note"
import os, sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[2])
from recorded_output import median, sounding_runs  # noqa: E402

for name, hz in (("clicked", 440), ("moved", 466)):
    runs = sounding_runs(os.path.join(sys.argv[1], name + ".raw"))
    print(name, [len(r) for r in runs], [median([f for _, f in r]) for r in runs])
    # One note alone: every run is that note (a loaded machine may leave a
    # gap in the output just after the play began).
    assert runs and all(abs(median([f for _, f in r]) - hz) <= 10 for r in runs), \
        "%s: not the %d Hz note alone" % (name, hz)
    assert sum(len(r) for r in runs) >= 12, "%s: the note is cut short" % name
PY
echo "play on release under Xvfb: ok"
