#!/bin/sh
# zelt under Xvfb as a user sees it, at three screen sizes: its "Main window
# position" setting is written first; without a status file the window starts
# maximised, so it covers the screen. The frame is probed at the regions of its
# layout (dark top, note area, keyboard keys, bottom strip, scroll tracks, the
# prompt images and the caption icons). SIGTERM closes it through the normal
# close and it ends with 0. Usage: window_screenshot_test.sh <zelt>
set -eu
zelt=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "$1"
    cat "$work/zelt.log" 2> /dev/null || true
    exit 1
}

# The colour of a pixel as RRGGBB.
pixel() {
    convert "$work/shot.png" -format "%[hex:p{$1,$2}]" info: | cut -c1-6 | tr "A-F" "a-f"
}

# The mean level (0..1000) of a rectangle x, y, width, height.
mean_of() {
    convert "$work/shot.png" -crop "$3x$4+$1+$2" +repage -format '%[fx:int(mean*1000)]' info:
}

expect_pixel() {
    got=$(pixel "$2" "$3")
    [ "$got" = "$4" ] || fail "$width x $height: $1 at $2,$3 is $got, not $4"
}

shoot() {
    width=$1
    height=$2
    rm -rf "$work/home" "$work/run" "$work/shot.png"
    mkdir -m 700 "$work/run"
    mkdir -p "$work/home/config/VanTrel"
    # The placement: length 44, flags 0, shown normal, the normal rectangle.
    placement=$(printf '%08x' 44 0 1 0 0 0 0 0 0 "$width" "$height" |
        sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/g')
    cat > "$work/home/config/VanTrel/registry.json" << JSON
{"format": "Zelt registry", "version": 1, "root": {"keys": {"SOFTWARE": {"keys": {"VanTrel": {"keys":
 {"VanTrel": {"keys": {"Kit": {"keys": {"Global settings": {"values":
 {"Show TLLowCoresWarning dialog": {"type": "REG_SZ", "data": "False"},
  "Main window position": {"type": "REG_BINARY", "data": "$placement"}}}}}}}}}}}}}}
JSON
    VANTREL_HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
        xvfb-run -a -s "-screen 0 ${width}x${height}x24 -nolisten tcp -noreset" sh -c '
        . "$5"
        "$1" 2> "$2/zelt.log" &
        pid=$!
        wait_for Zelt 600 || true
        # By its id: import waits for a click when a name is not found.
        main=$(window_of Zelt)
        # Until the frame is drawn over the whole window (the Zels panel shows).
        tries=0
        while :; do
            sleep 0.3
            timeout 20 import -window "${main:-Zelt}" "$2/shot.png" < /dev/null 2> /dev/null || true
            key=$(convert "$2/shot.png" -format "%[hex:p{30,75}]" info: 2> /dev/null || echo 0)
            tries=$((tries + 1))
            # The window shows maximised (once the status file is read); the
            # shot waits for that size all the same.
            size=$(identify -format "%wx%h" "$2/shot.png" 2> /dev/null || echo 0)
            corner=$(xwininfo -id "${main:-0}" 2> /dev/null | sed -n "s/.*Absolute upper-left [XY]: *\([0-9-]*\).*/\1/p" | tr "\n" ,)
            [ "$corner" = "0,0," ] || size=moving
            if [ "$key" != "000000" ] && [ "$key" != "0" ] && [ "$size" = "$4x$3" ] || [ $tries -ge 100 ]; then break; fi
        done
        sleep 0.5
        timeout 20 import -window "${main:-Zelt}" "$2/shot.png" < /dev/null 2> /dev/null || true
        kill -TERM $pid
        status=0
        wait $pid || status=$?
        echo $status > "$2/status"
    ' sh "$zelt" "$work" "$height" "$width" "$(dirname "$0")/shown_windows.sh"
    [ -f "$work/shot.png" ] || fail "$width x $height: no window named Zelt appeared"
    size=$(identify -format '%wx%h' "$work/shot.png")
    [ "$size" = "${width}x${height}" ] || fail "the window is $size, not ${width}x${height}"
    [ "$(cat "$work/status")" = 0 ] || fail "zelt ended with $(cat "$work/status") after SIGTERM"

    # Maximised: an 8 px border, the client inside it. The side panels take a
    # 240 px column on each edge (the hidden ZelScripts column counts in the
    # scale: all three fit into two thirds of the client) and 4 px more.
    b=8
    panels=$(awk -v w=$((width - 2 * b)) 'BEGIN { s = w * 2 / 3 / 720; if (s > 1) s = 1; printf "%d", int(240 * s + 0.5) + 4 }')
    left=$((b + 4 + panels))
    right=$((width - b - 4 - panels))
    # (Above the menu bar: its titles may reach the middle of narrow windows.)
    expect_pixel "the dark top" $((width / 2)) 20 06141e
    expect_pixel "the note area" $((right - 100)) 300 000000
    expect_pixel "the bottom strip" $((width / 2)) $((height - b - 37)) 06141e
    expect_pixel "the horizontal scroll track" $((width / 2)) $((height - b - 8)) 000000
    expect_pixel "the vertical scroll track" $((right - 9)) 200 000000
    # A white key of the keyboard (its right third holds no black key).
    found=no
    for dy in 0 4 8 12 16 20 24; do
        if [ "$(pixel $((left + 38)) $((height / 2 + dy)))" = b0a0a0 ]; then found=yes; fi
    done
    [ $found = yes ] || fail "$width x $height: no keyboard key 0xB0A0A0 at x $((left + 38))"
    # The Zels panel's title bar at the top of the left column.
    [ "$(mean_of $((b + 20)) 75 100 12)" -gt 150 ] || fail "$width x $height: no Zels panel title"
    # The prompt images (the open prompt right of the record image).
    cx=$(((left + right) / 2 + 80))
    cy=$(((59 + height - b - 40) / 2))
    [ "$(mean_of $((cx - 93)) $((cy - 37)) 256 128)" -gt 40 ] || fail "$width x $height: no open prompt"
    [ "$(mean_of $((cx - 173)) $((cy - 37)) 65 75)" -gt 40 ] || fail "$width x $height: no record prompt"
    # The caption icons on the dark top, and the title.
    [ "$(mean_of $((width - 5 - 4 * 46)) 2 184 28)" -gt 30 ] || fail "$width x $height: no caption icons"
    [ "$(mean_of $((width - 5 - 4 * 46)) 2 184 28)" -lt 300 ] || fail "$width x $height: caption too bright"
    echo "window ${width}x${height}: frame laid out as expected"
}

shoot 960 720
shoot 1280 800
shoot 1920 1080
