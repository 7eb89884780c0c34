#!/bin/sh
# A ZelScript "Bar Two" restarted by zelt under Xvfb on a Zel of the C major
# scale up and down, one tone of 8 harmonics a beat at 120 bpm: it writes the
# bar map it reads through zel.bars, exports the Zel as 16-bit WAV, halves
# the third partial of each note of bar 2 (Harmonic.volume), mutes the first
# partial's first layer of bar 3's first note (Layer.volume), reverses bar 4
# and exports again. Checked: the bars written equal the saved Zel's bar map;
# bar 2's third partials are 6.02 dB lower within 0.1 dB and their other
# partials within 0.1 dB; the muted partial is 60 dB or more lower; the
# other tones within 0.1 dB; bar 4's tones play in the opposite order within
# a cent; then Ctrl+Z in the window and the close leave the saved notes as
# they were.
# Usage: bar_script_e2e_test.sh <zelt> <scripting_bar_script_e2e>
set -eu
zelt=$1
maker=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
use_test_home

"$maker" make "$work" > "$work/maker.log" 2>&1 || { cat "$work/maker.log"; fail "the Zel could not be made"; }
"$maker" check "$work" > "$work/notes_before.txt" 2>&1 || { cat "$work/notes_before.txt"; fail "the Zel could not be read"; }

xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" sh -c '
    "$1" 2> "$2/zelt.log" &
    pid=$!
    tries=0
    until [ -f "$2/done.txt" ]; do
        tries=$((tries + 1))
        if [ $tries -ge 1200 ]; then break; fi
        box=$(xwininfo -name "Message from Zelt" 2> /dev/null | sed -n "s/.*Window id: \(0x[0-9a-f]*\).*/\1/p")
        if [ -n "$box" ]; then
            xdotool windowfocus --sync "$box" key --window "$box" Return 2> /dev/null || true
        fi
        sleep 0.1
    done
    sleep 2
    main=$(xwininfo -name Zelt 2> /dev/null | sed -n "s/.*Window id: \(0x[0-9a-f]*\).*/\1/p")
    if [ -n "$main" ]; then
        xdotool windowfocus --sync "$main" key --window "$main" ctrl+z 2> /dev/null || true
        sleep 1
        xdotool windowfocus --sync "$main" key --window "$main" ctrl+s 2> /dev/null || true
        sleep 2
    fi
    kill -TERM $pid
    wait $pid || true
' sh "$zelt" "$work"

[ -f "$work/done.txt" ] || fail "the script did not run to its end"
read before after chosen two_start two_end four_start four_end < "$work/done.txt"
chosen_starts=$(sed -n 2p "$work/done.txt")
muted_start=$(sed -n 3p "$work/done.txt")
[ "$before" = 0 ] && [ "$after" = 0 ] || fail "exports answered $before and $after"
[ "$chosen" -ge 1 ] || fail "bar 2 held no notes: $(cat "$work/done.txt")"
grep '^bar ' "$work/notes_before.txt" > "$work/bars_saved.txt"
cmp -s "$work/bars.txt" "$work/bars_saved.txt" || { diff "$work/bars.txt" "$work/bars_saved.txt" || true; fail "the bars the script read differ from the saved bar map"; }

python3 - "$work" "$two_start" "$two_end" "$four_start" "$four_end" "$chosen_starts" "$muted_start" <<'PY' || fail "the edited bars do not sound as expected"
import math, struct, sys, wave
work = sys.argv[1]
two = (float(sys.argv[2]), float(sys.argv[3]))
four = (float(sys.argv[4]), float(sys.argv[5]))
chosen = [float(t) for t in sys.argv[6].split()]
muted = float(sys.argv[7])

def samples(name):
    with wave.open(work + "/" + name) as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        frames = w.readframes(w.getnframes())
    assert width == 2, "sample width %d" % width
    return rate, struct.unpack("<%dh" % (len(frames) // 2), frames)[::channels]

def magnitude(part, rate, hz):
    n = len(part)
    re = im = 0.0
    step = 2 * math.pi * hz / rate
    for i, s in enumerate(part):
        w = s * (0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1)))
        re += w * math.cos(step * i)
        im -= w * math.sin(step * i)
    return math.hypot(re, im)

def peak(part, rate, guess):
    # The strongest frequency within 2 % of the guess (Hann window, golden search).
    lo, hi = guess * 0.98, guess * 1.02
    grid = [lo + (hi - lo) * k / 40 for k in range(41)]
    best = max(grid, key=lambda f: magnitude(part, rate, f))
    lo, hi = best - (hi - lo) / 40, best + (hi - lo) / 40
    g = (math.sqrt(5) - 1) / 2
    for _ in range(30):
        a, b = hi - g * (hi - lo), lo + g * (hi - lo)
        if magnitude(part, rate, a) > magnitude(part, rate, b):
            hi = b
        else:
            lo = a
    return (lo + hi) / 2

def level(part):
    return 10 * math.log10(sum(s * s for s in part) / len(part))

rate, before = samples("before.wav")
_, after = samples("after.wav")
scale = [261.63, 293.66, 329.63, 349.23, 392.00, 440.00, 493.88, 523.25,
         523.25, 493.88, 440.00, 392.00, 349.23, 329.63, 293.66, 261.63]
print("bar 2 %.3f-%.3f s, bar 4 %.3f-%.3f s; notes of bar 2 at %s" % (two + four + (chosen,)))
for k, hz in enumerate(scale):
    start = 0.5 * k
    a, b = int((start + 0.1) * rate), int((start + 0.35) * rate)
    drop = level(after[a:b]) - level(before[a:b])
    # The notes of bar 2 are those that overlap it by more than about a frame.
    in_two = any(abs(t - start) < 0.05 for t in chosen)
    assert in_two == (min(start + 0.45, two[1]) - max(start, two[0]) > 0.0), "tone %d: bar 2 took %s" % (k, chosen)
    in_four = four[0] - 0.01 <= start < four[1] - 0.01
    if in_four:
        # Reversed inside the bar: the tone here is the one mirrored about its middle.
        mirror = four[0] + four[1] - (start + 0.45)
        expected = scale[int(round(mirror / 0.5))]
        got = peak(after[a:b], rate, expected)
        print("tone %d: %.2f Hz after the reverse (%.2f expected)" % (k, got, expected))
        assert abs(1200 * math.log2(got / expected)) < 1.0, "tone %d: %.3f Hz, not %.2f" % (k, got, expected)
        continue
    f0 = peak(before[a:b], rate, hz)
    partial = [20 * math.log10(magnitude(after[a:b], rate, m * f0) / magnitude(before[a:b], rate, m * f0))
               for m in (1, 2, 3, 4)]
    print("tone %d (%.2f Hz): partials 1-4 %s dB%s" % (k, f0, " ".join("%+.3f" % p for p in partial),
                                                      " (bar 2)" if in_two else ""))
    is_muted = abs(start - muted) < 0.05
    for m in range(4):
        if m == 0 and is_muted:
            assert partial[m] <= -60, "tone %d: the muted partial is only %.1f dB lower" % (k, -partial[m])
        elif m == 2 and in_two:
            assert abs(partial[m] + 6.02) < 0.1, "tone %d: third partial changed by %.3f dB" % (k, partial[m])
        else:
            assert abs(partial[m]) < 0.1, "tone %d: partial %d changed by %.3f dB" % (k, m + 1, partial[m])
    if not in_two and not is_muted:
        assert abs(drop) < 0.1, "tone %d changed by %.3f dB" % (k, drop)
PY

"$maker" check "$work" > "$work/notes_after.txt" 2>&1 || { cat "$work/notes_after.txt"; fail "the saved Zel could not be read"; }
if ! cmp -s "$work/notes_before.txt" "$work/notes_after.txt"; then
    diff "$work/notes_before.txt" "$work/notes_after.txt" || true
    fail "after Ctrl+Z the saved Zel does not hold the original notes"
fi
echo "passed"
