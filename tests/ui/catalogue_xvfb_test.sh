#!/bin/sh
# The Level slider of the catalogue under Xvfb as a user works it, with the
# output recorded by SDL's disk driver: on the Zel of the note edit check
# (view_note_edits_document), "Audition Effects & Sounds" switched on in the
# View menu, the Level panel opened by its title. A click on the 440 Hz note
# selects and plays it. Space plays from the note on while the pointer rests
# on the Level slider where it means -6 dB: the play starts at the note's first
# level and drops about 6 dB from the hover on; a click keeps it (the
# screenshot shows the slider at -6 dB, and the next play is 6 dB down); after
# Ctrl+Z the note plays at its first level again.
# The disk driver starts its file again at each play: the file is removed
# before each play and copied aside once the play has ended by itself, so a
# play that did not start leaves no file.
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
    # A play of the document from the note on lasts 6.5 s; its output is
    # kept as <name>.raw once the file holds <seconds> of it.
    keep() {
        await_output "$work/out.raw" "$2" 600 || true
        cp "$work/out.raw" "$work/$1.raw" 2> /dev/null || true
    }
    wait_for Zelt 600 || true
    sleep 5
    # View > Audition Effects & Sounds.
    xdotool mousemove 510 75 sleep 0.3 click 1 sleep 1.5 mousemove 580 109 sleep 0.5 click 1 sleep 1.5
    # The Level panel opened by its title; the 440 Hz note clicked, which
    # plays it once.
    xdotool mousemove 1367 179 sleep 0.5 click 1 sleep 1.5
    rm -f "$work/out.raw"
    xdotool mousemove 507 448 sleep 0.5 click 1
    keep first 2.5
    # The pointer waits on the slider (no audition while stopped); once Space
    # plays, the next move over the slider starts the audition. The moves go
    # a pixel to and fro until one comes after the play began.
    xdotool mousemove 1420 204 sleep 0.5
    rm -f "$work/out.raw"
    xdotool key space
    for step in 1 2 3 4 5; do
        xdotool mousemove 1421 204 sleep 0.05 mousemove 1420 204 sleep 0.05
    done
    xdotool mousemove 1421 204
    sleep 0.1
    shot hover
    xdotool click 1
    sleep 1.5
    shot clicked
    xdotool mousemove 700 600
    keep hover 8
    rm -f "$work/out.raw"
    xdotool key space
    keep kept 8
    xdotool key ctrl+z
    sleep 0.8
    shot undone
    rm -f "$work/out.raw"
    xdotool key space
    keep replay 7
    kill -TERM $pid
    wait $pid || true
' sh "$work" "$zelt" "$(dirname "$0")/../app/shown_windows.sh"
keep_screenshots "$artifacts"
for play in first hover kept replay; do
    [ -s "$work/$play.raw" ] || fail "the $play play did not start (no output)"
done
python3 - "$work" "$(dirname "$0")/.." <<'PY' || fail "the output did not follow the slider"
import os, sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[2])
from recorded_output import median, sounding_runs  # noqa: E402


def note_levels(name):
    """The levels in dB of the 50 ms windows of the first note of a play (the
    440 Hz note, told by its zero crossings; the 660 Hz note follows after a
    rest), the attack's window first. Runs shorter than a note go: a loaded
    machine may leave a gap in the output just after the play began."""
    runs = sounding_runs(os.path.join(sys.argv[1], name + ".raw"))
    notes = [run for run in runs if len(run) >= 8]
    run = notes[0] if notes else []
    levels = [level for level, _ in run]
    print(name, ["%.2f" % v for v in levels])
    assert len(levels) >= 8, "no note in the %s play" % name
    assert abs(median([hz for _, hz in run]) - 440) < 20, "not the 440 Hz note in the %s play" % name
    return levels, runs[0][0][0]


def steady(levels):
    return median(levels[1:-1])   # without the attack and the fading end


first, _ = note_levels("first")
before = steady(first)
hover, onset = note_levels("hover")
# The play began at the first level (the audition came with the play, not
# before it); under load the hover may take a few windows to be heard.
assert onset > before - 3.0, "the hover play did not start at the first level"
dropped = [v for v in hover[1:-1] if v < before - 3.0]
assert len(dropped) >= 2, "the hover was not heard during the play"
kept = steady(note_levels("kept")[0])
replay = steady(note_levels("replay")[0])
print("first %.2f dB, hovered %.2f dB, kept %.2f dB, after Ctrl+Z %.2f dB"
      % (before, median(dropped), kept, replay))
assert 5.0 < before - median(dropped) < 7.0, "the hover's drop"
assert 5.0 < before - kept < 7.0, "the click did not keep the value"
assert abs(replay - before) < 0.1, "Ctrl+Z did not bring the first level back"
PY
echo "catalogue slider under Xvfb: ok"
