#!/bin/sh
# The program and its workers as processes, under Xvfb: a second zelt hands a
# wave over to the running one, which asks what it holds (Up, Enter: a single voice) and
# queues its job; the program is killed while a worker separates it; started
# again, it drops the unfinished Zel, empties the job file and starts no
# worker, and the old worker stops without writing a document. The programs
# run from a copy of their folder, so that only this test's workers count.
# Usage: separation_processes_test.sh <zelt>
set -eu
bin=$(dirname "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/separation_test_home.sh"
make_home
mkdir -p "$work/bin"
cp "$bin/zelt" "$bin/zeller" "$work/bin/"
cp -r "$bin/Resources" "$work/bin/"
# Sixty seconds of a harmonic A4: long enough to be killed midway, however
# long the restart takes on a loaded machine.
make_a4_wave "$work/long.wav" 60 5
# The job file's job count and the first job's state ("count state").
cat > "$work/jobs.py" <<'PY'
import struct, sys
try:
    data = open(sys.argv[1], "rb").read()
except OSError:
    print("0 -"); sys.exit()
if len(data) < 14 or struct.unpack_from("<I", data, 0)[0] != 0x01234567:
    print("0 -"); sys.exit()
count = struct.unpack_from("<H", data, 12)[0]
state = "-"
if count:
    at = 14
    for _ in range(2):
        at = data.index(b"\r\x00\n\x00", at) + 4
    state = data[at]
print(count, state)
PY
export VANTREL_HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
unset SDL_VIDEODRIVER
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
    work=$1
    . "$2"
    jobs() { python3 "$work/jobs.py" "$(find "$work/home" -name ZellerFiles.dat | head -n 1)"; }
    workers() { ls -l /proc/[0-9]*/exe 2> /dev/null | grep -c "$work/bin/zeller" || true; }
    "$work/bin/zelt" 2> "$work/first.log" &
    first=$!
    wait_for Zelt 1200 || true
    sleep 2
    status=0
    "$work/bin/zelt" "$work/long.wav" 2> "$work/second.log" || status=$?
    echo $status > "$work/handover"
    if wait_for "Set Zeller Options..." 1200; then
        sleep 0.5
        box=$(window_of "Set Zeller Options...")
        xdotool windowfocus --sync "$box" key --window "$box" Up Return 2> /dev/null || true
    fi
    # The worker has the job: a state of 0..99.
    tries=0
    while :; do
        set -- $(jobs)
        case "$2" in [0-9]|[0-9][0-9]) echo "$1 $2" > "$work/working"; break ;; esac
        tries=$((tries + 1)); [ $tries -ge 600 ] && break; sleep 0.1
    done
    kill -KILL $first
    wait $first 2> /dev/null || true
    "$work/bin/zelt" 2> "$work/third.log" &
    third=$!
    wait_for Zelt 1200 || true
    sleep 3
    jobs > "$work/after"
    # The old worker finds no job and stops.
    tries=0
    while [ "$(workers)" != 0 ]; do
        tries=$((tries + 1)); [ $tries -ge 600 ] && break; sleep 0.1
    done
    workers > "$work/left"
    kill -TERM $third
    status=0
    wait $third || status=$?
    echo $status > "$work/status"
' sh "$work" "$(dirname "$0")/shown_windows.sh"

fail() {
    echo "$1"
    for log in first second third; do
        echo "--- $log"; cat "$work/$log.log" 2> /dev/null || true
    done
    exit 1
}
[ "$(cat "$work/handover")" = 0 ] || fail "the second start ended with $(cat "$work/handover")"
[ -f "$work/working" ] || fail "no worker took the handed-over wave's job"
set -- $(cat "$work/after")
[ "$1" = 0 ] || fail "after the restart the job file still holds $1 jobs"
[ "$(cat "$work/left")" = 0 ] || fail "a worker still runs after the restart"
[ -z "$(find "$work/home" -name 'long*.zel')" ] || fail "the killed run's worker wrote a document"
[ "$(cat "$work/status")" = 0 ] || fail "the restarted zelt ended with $(cat "$work/status")"
echo "handed over, job at $(cut -d' ' -f2 "$work/working") % when zelt was killed; restart emptied the job file"
