#!/bin/sh
# "zelt scale.mid" under Xvfb as a user sees it (the road a drop takes): the
# C major scale of the file becomes a Zel shown in the window; Space plays it
# through SDL's disk driver: eight tones at their pitches within 5 cents,
# each beginning within 10 ms of the file's time (fluidsynth's onsets of the
# same file printed beside them); Ctrl+E with the MIDI type chosen in GTK's chooser
# writes scale2.mid, which python3-mido reads back as the scale.
# Usage: midi_file_xvfb_test.sh <zelt> [screenshot folder]
set -eu
zelt=$1
shots=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/separation_test_home.sh"
use_test_home
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/played.raw" DBUS_SESSION_BUS_ADDRESS=disabled:
# A format 1 file: 120 bpm, 4/4, then C4 D4 E4 F4 G4 A4 B4 C5 of a beat each.
/usr/bin/python3 - "$work/scale.mid" <<'PY'
import struct, sys
def track(events):
    return b"MTrk" + struct.pack(">I", len(events)) + events
conductor = bytes([0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0xFF, 0x58, 4, 4, 2, 24, 8, 0, 0xFF, 0x2F, 0])
notes = bytes([0, 0xFF, 0x03, 5]) + b"Piano" + bytes([0, 0xC0, 0])
for key in (60, 62, 64, 65, 67, 69, 71, 72):
    notes += bytes([0, 0x90, key, 100, 0x83, 0x60, 0x80, key, 0])
notes += bytes([0, 0xFF, 0x2F, 0])
with open(sys.argv[1], "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 1, 2, 480) + track(conductor) + track(notes))
PY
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
    "$1" "$work/scale.mid" 2> "$work/zelt.log" &
    pid=$!
    if wait_for found "$work/home" -name scale.zel -size +0; then
        sleep 2
        main=$(window_of Zelt)
        import -window "$main" "$work/scale.png" < /dev/null 2> /dev/null || true
        xdotool windowfocus --sync "$main" key space
        sleep 7
        xdotool windowfocus --sync "$main" key ctrl+e
        if wait_for shown Export; then
            sleep 1
            # The type list at the chooser'"'"'s foot: its last entry is MIDI.
            xdotool mousemove 990 752 click 1; sleep 1
            xdotool key End; sleep 0.3; xdotool key Return; sleep 0.8
            xdotool mousemove 500 26 click 1; sleep 0.3
            xdotool key ctrl+a; xdotool type --delay 20 "$work/scale2.mid"; sleep 0.5
            import -window root "$work/export.png" < /dev/null 2> /dev/null || true
            xdotool key Return
            wait_for test -s "$work/scale2.mid" || true
            sleep 1
        fi
    fi
    kill -TERM $pid
    status=0
    wait $pid || status=$?
    echo $status > "$work/status"
' sh "$zelt" "$work" "$(dirname "$0")/shown_windows.sh"

keep_screenshots "$shots"
[ -z "$shots" ] || cp "$work/played.raw" "$shots/" 2> /dev/null || true
[ -n "$(find "$work/home" -name scale.zel)" ] || fail "scale.mid did not become a Zel"
[ -s "$work/played.raw" ] || fail "Space played nothing"
[ "$(cat "$work/status")" = 0 ] || fail "zelt ended with $(cat "$work/status") after SIGTERM"
reference=""
if command -v fluidsynth > /dev/null 2>&1 && [ -f /usr/share/sounds/sf2/FluidR3_GM.sf2 ]; then
    fluidsynth -ni -g 0.5 -r 44100 -F "$work/fluidsynth.wav" /usr/share/sounds/sf2/FluidR3_GM.sf2 \
        "$work/scale.mid" > /dev/null 2>&1 && reference="$work/fluidsynth.wav"
fi
# Pitches and onsets of the played scale (16-bit stereo at 44.1 kHz). The
# notes sound as steady tones, so a zero-crossing pitch track shows where each
# begins; fluidsynth's onsets (energy at each key rising to half its peak)
# are printed beside them.
/usr/bin/python3 - "$work/played.raw" "$reference" <<'PY' || fail "the played scale is not the file's"
import sys, wave
import numpy as np
rate = 44100
keys = [60, 62, 64, 65, 67, 69, 71, 72]
def load(path):
    if path.endswith(".wav"):
        w = wave.open(path)
        data = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(float)
        return data[0::w.getnchannels()]
    return np.fromfile(path, dtype=np.int16).astype(float)[0::2]
x = load(sys.argv[1])
start = int(np.argmax(np.abs(x) > 300))
ok = True
for i, k in enumerate(keys):
    a = start + int((i * 0.5 + 0.1) * rate); b = start + int((i * 0.5 + 0.4) * rate)
    s = np.abs(np.fft.rfft(x[a:b] * np.hanning(b - a), 1 << 20))
    m = int(np.argmax(s)); l, c, r = np.log(s[m - 1:m + 2] + 1e-12)
    hz = (m + 0.5 * (l - r) / (l - 2 * c + r)) * rate / (1 << 20)
    cents = 1200 * np.log2(hz / (440 * 2 ** ((k - 69) / 12)))
    print("tone %d: %.2f Hz, %+.2f cents from %d" % (i + 1, hz, cents, k))
    ok = ok and abs(cents) < 5
# Each tone begins at the first of 20 zero crossings in a row whose periods
# are its key's, after the tone before.
crossings = np.where((x[:-1] < 0) & (x[1:] >= 0))[0]
nearest = np.round(69 + 12 * np.log2(rate / np.diff(crossings) / 440))
ours = []
j = 0
for k in keys:
    while j + 20 < len(nearest) and not np.all(nearest[j:j + 20] == k):
        j += 1
    ours.append(crossings[j] / rate if j + 20 < len(nearest) else np.nan)
ours = np.array(ours) - start / rate
print("onsets after the first sound", np.round(ours, 4))
worst = np.nanmax(np.abs(ours - np.arange(8) * 0.5)) * 1000
print("largest difference from the file's times %.1f ms" % worst)
if sys.argv[2]:
    y = load(sys.argv[2]); first = int(np.argmax(np.abs(y) > 300))
    n = 4096; t = np.arange(n) / rate; w = np.hanning(n); theirs = []
    for i, k in enumerate(keys):
        c = np.exp(-2j * np.pi * 440 * 2 ** ((k - 69) / 12) * t) * w
        idx = np.arange(max(first + int((i * 0.5 - 0.3) * rate), 0), first + int((i * 0.5 + 0.3) * rate), 44)
        e = np.array([abs(np.dot(y[j:j + n], c)) for j in idx])
        theirs.append((idx[int(np.argmax(e > 0.5 * e.max()))] + n / 2 - first) / rate)
    print("fluidsynth onsets after its first sound", np.round(np.array(theirs) - theirs[0], 4))
sys.exit(0 if ok and worst <= 10 else 1)
PY
[ -s "$work/scale2.mid" ] || fail "Ctrl+E wrote no scale2.mid"
/usr/bin/python3 - "$work/scale2.mid" <<'PY' || fail "mido does not read scale2.mid as the scale"
import sys, mido
f = mido.MidiFile(sys.argv[1])
played = [(m.note) for t in f.tracks for m in t if m.type == "note_on" and m.velocity > 0]
print("scale2.mid:", f.ticks_per_beat, "ticks a beat, notes", played)
sys.exit(0 if played == [60, 62, 64, 65, 67, 69, 71, 72] else 1)
PY
echo "scale.mid opened, played and exported again"
