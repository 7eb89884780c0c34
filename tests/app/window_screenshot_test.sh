#!/bin/sh
# zelt under Xvfb as a user sees it: its window covers the work area less
# 32 pixels on every side and is drawn (not empty); SIGTERM closes it through
# the normal close and it ends with 0. Usage: window_screenshot_test.sh <zelt>
set -eu
zelt=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
mkdir -p "$work/home/config/VanTrel"
# A user who has seen the low-core notice: nothing blocks the start.
cat > "$work/home/config/VanTrel/registry.json" <<'JSON'
{"format": "Zelt registry", "version": 1, "root": {"keys": {"SOFTWARE": {"keys": {"VanTrel": {"keys":
 {"VanTrel": {"keys": {"Kit": {"keys": {"Global settings": {"values":
 {"Show TLLowCoresWarning dialog": {"type": "REG_SZ", "data": "False"}}}}}}}}}}}}}}
JSON
export VANTREL_HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
unset SDL_VIDEODRIVER
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" sh -c '
    "$1" 2> "$2/zelt.log" &
    pid=$!
    tries=0
    # import asks for a click when the window is not there yet: wait for it.
    until xwininfo -name Zelt > /dev/null 2>&1; do
        tries=$((tries + 1))
        if [ $tries -ge 100 ]; then break; fi
        sleep 0.1
    done
    # The start goes on after the window shows (the interpreter starts): wait
    # until the window is painted, at most 10 s.
    tries=0
    while :; do
        sleep 0.2
        import -window Zelt "$2/shot.png" < /dev/null 2> /dev/null || true
        mean=$(convert "$2/shot.png" -format "%[fx:int(mean*1000)]" info: 2> /dev/null || echo 0)
        tries=$((tries + 1))
        if [ "$mean" -gt 0 ] || [ $tries -ge 50 ]; then break; fi
    done
    kill -TERM $pid
    status=0
    wait $pid || status=$?
    echo $status > "$2/status"
' sh "$zelt" "$work"

fail() {
    echo "$1"
    cat "$work/zelt.log"
    exit 1
}
[ -f "$work/shot.png" ] || fail "no window named Zelt appeared"
size=$(identify -format '%wx%h' "$work/shot.png")
[ "$size" = "1536x936" ] || fail "the window is $size, not 1536x936"
# Not empty: the background is drawn (an unpainted window reads as black).
mean=$(convert "$work/shot.png" -format '%[fx:int(mean*1000)]' info:)
[ "$mean" -gt 0 ] || fail "the window is empty (mean $mean)"
[ "$(cat "$work/status")" = 0 ] || fail "zelt ended with $(cat "$work/status") after SIGTERM"
echo "window $size, mean level $mean/1000"
