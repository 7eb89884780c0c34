# Sourced by the tests of zelt under Xvfb: a home in "$work" whose user has
# seen the start-up notices, and a mono 16-bit wave of a harmonic A4.
# make_home; use_test_home; fail <message>; keep_screenshots <folder or "">;
# make_a4_wave <path> <seconds> <partials>

make_home() {
    mkdir -m 700 "$work/run"
    mkdir -p "$work/home/config/VanTrel"
    cat > "$work/home/config/VanTrel/registry.json" <<'JSON'
{"format": "Zelt registry", "version": 1, "root": {"keys": {"SOFTWARE": {"keys": {"VanTrel": {"keys":
 {"VanTrel": {"keys": {"Kit": {"keys": {"Global settings": {"values":
 {"Show TLLowCoresWarning dialog": {"type": "REG_SZ", "data": "False"},
  "VT Zeller Shown HQ Message": {"type": "REG_SZ", "data": "True"}}}}}}}}}}}}}}
JSON
}

# The home made and zelt's runs pointed at it, drawing on the X display rather
# than SDL's offscreen driver.
use_test_home() {
    make_home
    export VANTREL_HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
    unset SDL_VIDEODRIVER
    # A click on a note plays it: without a sound card zelt would stop at its
    # message that playback could not begin.
    export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
}

# Says why the test failed, shows zelt's log ("$work/zelt.log"), keeps the
# screenshots in "$artifacts" when the test names one and ends it.
fail() {
    echo "$1"
    cat "$work/zelt.log" 2> /dev/null || true
    keep_screenshots "${artifacts:-}"
    exit 1
}

# The screenshots ("$work"/*.png) copied into the folder (made when missing),
# when one is named.
keep_screenshots() {
    if [ -n "$1" ]; then
        mkdir -p "$1" && cp "$work"/*.png "$1"/ 2> /dev/null || true
    fi
}

make_a4_wave() {
    python3 - "$1" "$2" "$3" <<'PY'
import math, struct, sys, wave
path, seconds, partials = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rate = 44100
with wave.open(path, "wb") as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(rate)
    frames = bytearray()
    for i in range(seconds * rate):
        t = i / rate
        s = sum(math.sin(2 * math.pi * 440.0 * k * t) / k for k in range(1, partials + 1))
        edge = min(1.0, i / 220.0, (seconds * rate - i) / 220.0)
        frames += struct.pack("<h", int(16000 / partials * edge * s))
    out.writeframes(bytes(frames))
PY
}
