# Sourced by the separation tests under Xvfb: a home in "$work" whose user
# has seen the start-up notices, and a mono 16-bit wave of a harmonic A4.
# make_home; make_a4_wave <path> <seconds> <partials>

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
