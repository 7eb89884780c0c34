#!/bin/sh
# A recording sent by Traktor, in zelt under Xvfb as a user gets it: the mix
# of drums, bass and electric piano with its ".traktor" data file beside it is
# opened with "zelt song.wav" and the question whether to edit the stems first
# is answered:
#   send  No: the stem pre-separation runs and its stems are sent at once;
#   edit  Yes: the stems become cuts that merge into one Zel, and Update
#         Source (Ctrl+Alt+S) sends that Zel's stems.
# Either way "song.stem.mp4" is written beside the source: the full mix and
# four AAC stems that add up to it, with the stem box naming them; the
# progress file ends at 100.
# Usage: traktor_stem_file_xvfb_test.sh <zelt> send|edit [artifact folder]
set -eu
zelt=$1
mode=$2
artifacts=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
use_test_home
export SDL_AUDIODRIVER=dummy

/usr/bin/python3 "$(dirname "$0")/render_stem_mix.py" "$work" > /dev/null || fail "the mix could not be rendered"
deck="$work/deck"
mkdir -p "$deck"
cp "$work/mix.wav" "$deck/song.wav"
printf 'N:Traktor\r\n' > "$deck/song.wav.traktor"
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
    work=$1
    . "$5"
    deck=$3
    "$2" "$deck/song.wav" 2> "$work/zelt.log" &
    pid=$!
    # "Would you like to clean-up or edit the stems in Zelt before sending to
    # Traktor?" Escape is No, Return Yes; until the answer starts the run (the
    # progress file appears), the key again: the main window does nothing with
    # either.
    answer=Escape
    [ "$4" = edit ] && answer=Return
    zels="$work/home/Documents/Zelt/Zels"
    tries=0
    sent=0
    while [ $tries -lt 150 ]; do
        tries=$((tries + 1))
        sleep 2
        if [ ! -f "$deck/song.wav.progress" ]; then
            xdotool key $answer
        fi
        # The merged Zel, without cuts left: Update Source.
        if [ "$4" = edit ] && [ $sent -eq 0 ] && ls "$zels" 2> /dev/null | grep -q "\.zel\$" &&
            ! ls "$zels" | grep -q "_"; then
            sleep 4
            import -window root "$work/merged.png" < /dev/null 2> /dev/null
            xdotool key ctrl+alt+s
            sent=1
        fi
        # On a disk with less than 15 GB free the program asks whether to go on: yes.
        if [ -n "$(window_of "Message from Zelt")" ]; then
            xdotool search --name "^Message from Zelt\$" windowfocus --sync key Return 2> /dev/null || xdotool key Return
        fi
        if [ -f "$deck/song.stem.mp4" ] && grep -q "^100" "$deck/song.wav.progress" 2> /dev/null; then
            break
        fi
    done
    import -window root "$work/sent.png" < /dev/null 2> /dev/null
    kill -TERM $pid 2> /dev/null || true
    wait $pid || true
' sh "$work" "$zelt" "$deck" "$mode" "$(dirname "$0")/../app/shown_windows.sh"
keep_screenshots "$artifacts"
[ -f "$deck/song.stem.mp4" ] || fail "no stem file beside the source: $(ls "$deck")"
printf '100\r\n' | cmp -s - "$deck/song.wav.progress" || fail "the progress file does not hold 100"
/usr/bin/python3 - "$deck/song.stem.mp4" "$deck/song.wav" "$mode" <<'PY' || fail "the stem file is not the separated mix"
import json, struct, subprocess, sys
import numpy as np
from scipy.io import wavfile

stem_file, source, mode = sys.argv[1], sys.argv[2], sys.argv[3]
probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                        "-of", "json", stem_file], check=True, capture_output=True, text=True)
streams = json.loads(probe.stdout)["streams"]
assert [s["codec_name"] for s in streams] == ["aac"] * 5, streams
assert all(s["sample_rate"] == "44100" and s["channels"] == 2 for s in streams), streams
data = open(stem_file, "rb").read()
at = data.find(b"stem")
assert at > 0, "no stem box"
box = json.loads(data[at + 4:at - 4 + struct.unpack(">I", data[at - 4:at])[0]])
names = [s["name"].lower() for s in box["stems"]]
assert sorted(names) == ["bass", "drums", "other", "vocals"], box


def track(index):
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", stem_file, "-map", "0:%d" % index,
                          "-f", "s16le", "-ac", "2", "-ar", "44100", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<i2").reshape(-1, 2).astype(np.float64)


def snr(reference, estimate):
    n = min(len(reference), len(estimate))
    error = reference[:n] - estimate[:n]
    return 10 * np.log10(np.sum(reference[:n] ** 2) / max(np.sum(error ** 2), 1e-9))


tracks = [track(i) for i in range(5)]
original = wavfile.read(source)[1].astype(np.float64)
drums, bass = (tracks[names.index(name) + 1] for name in ("drums", "bass"))
print("mix against the source %.1f dB, stems against the mix %.1f dB, bass against drums %.1f dB" %
      (snr(original, tracks[0]), snr(tracks[0], sum(tracks[1:])), snr(drums, bass)))
# Sent at once the mix is the source; after editing, a render of the Zel.
if mode == "send":
    assert snr(original, tracks[0]) > 15.0
assert snr(tracks[0], sum(tracks[1:])) > 15.0
# Track 0 is the mix, track i + 1 the box's stem i: drums and bass each hold
# something, and something of their own.
for stem in (drums, bass):
    assert np.sum(stem ** 2) > 1e-2 * np.sum(tracks[0] ** 2)
assert snr(drums, bass) < 3.0
PY
ls "$work/home/Documents/Zelt/Stems" 2> /dev/null | grep -q "\.wav" && fail "stem waves were left"
echo "stem file: $(ls -l "$deck/song.stem.mp4")"
