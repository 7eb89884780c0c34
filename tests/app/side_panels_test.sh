#!/bin/sh
# The side panels under Xvfb as a user meets them: "zelt a.wav b.wav", both
# questions answered with Up and Return (one instrument); the Zels panel lists
# both Zels and a click on the other row draws the other document; the Layers panel's title dragged
# onto the right edge strip moves the panel there. After SIGTERM and a new
# start the Layers panel is still on the right, both Zels are listed, the last
# current one is selected, and one click on it draws it.
# Usage: side_panels_test.sh <zelt> [screenshot folder]
set -eu
zelt=$1
shots=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/separation_test_home.sh"
use_test_home
make_a4_wave "$work/a.wav" 2 1
make_a4_wave "$work/b.wav" 3 3

xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
    work=$2
    . "$3"
    shot() {
        main=$(window_of Zelt)
        [ -n "$main" ] && timeout 20 import -window "$main" "$work/$1.png" < /dev/null 2> /dev/null || true
    }
    # The first row from y 60 down at x whose pixel is the Layers accent (26, 117, 159).
    layers_title() {
        convert "$work/$1.png" -crop "1x900+$2+60" +repage txt:- 2> /dev/null |
            awk -F"[,:() ]+" "NR > 1 && \$3 >= 18 && \$3 <= 34 && \$4 >= 109 && \$4 <= 125 && \$5 >= 151 && \$5 <= 167 { print \$2 + 60; exit }"
    }
    wait_window() {
        wait_for Zelt 1200 || true
        sleep 2
    }
    notes_of() {
        convert "$work/$1.png" -crop 700x700+400+120 +repage -format "%#" info: 2> /dev/null || true
    }
    # The side columns of a shot (the panels, without the notes between them).
    panels_of() {
        convert "$work/$1.png" \( -clone 0 -crop 260x900+0+60 \) \( -clone 0 -crop 500x900+1100+60 \) \
            -delete 0 -append +repage -format "%#" info: 2> /dev/null || true
    }
    # shot_settled <name>: the shot retaken every 2 s for up to 30 s until the
    # panels stand still (a loaded machine lays them out seconds later).
    shot_settled() {
        shot "$1"
        tries=0
        while [ $tries -lt 15 ]; do
            last=$(panels_of "$1")
            sleep 2
            shot "$1"
            [ "$(panels_of "$1")" = "$last" ] && break
            tries=$((tries + 1))
        done
    }
    # shot_after_click <name> <shot before the click>: the shot 2 s after the
    # click, retaken for up to 20 s more while its note area is the earlier one
    # (a slower build takes longer to draw the other document).
    shot_after_click() {
        before=$(notes_of "$2")
        sleep 2
        shot "$1"
        tries=0
        while [ "$(notes_of "$1")" = "$before" ] && [ $tries -lt 40 ]; do
            sleep 0.5
            shot "$1"
            tries=$((tries + 1))
        done
        shot_settled "$1"
    }
    "$1" "$work/a.wav" "$work/b.wav" 2> "$work/zelt.log" &
    pid=$!
    wait_window
    tries=0
    until [ -n "$(find "$work/home" -name b.zel.unedited 2> /dev/null)" ] &&
          [ -n "$(find "$work/home" -name a.zel.unedited 2> /dev/null)" ]; do
        box=$(window_of "Set Zeller Options...")
        if [ -n "$box" ]; then
            xdotool windowfocus --sync "$box" key --window "$box" Up Return 2> /dev/null || true
        fi
        tries=$((tries + 1)); [ $tries -ge 600 ] && break; sleep 0.2
    done
    sleep 2
    shot listed
    # The second row of the Zels panel (rows of 23 px below its title).
    xdotool mousemove 60 120 sleep 0.3 mousemove 62 128 sleep 0.3 click 1
    shot_after_click switched listed
    # The Layers title onto the right edge strip.
    y=$(layers_title switched 18)
    echo "${y:-none}" > "$work/layers_y"
    if [ -n "$y" ]; then
        xdotool mousemove 100 $((y + 10)) sleep 0.3 mousedown 1
        for x in 110 130 300 700 1100 1500 1585 1590 1592; do xdotool mousemove $x 500 sleep 0.1; done
        sleep 0.3
        xdotool mouseup 1
        sleep 1.5
    fi
    shot moved
    kill -TERM $pid
    status=0
    wait $pid || status=$?
    echo $status > "$work/status"

    "$1" 2> "$work/zelt2.log" &
    pid=$!
    wait_window
    sleep 2
    shot_settled restarted
    xdotool mousemove 60 120 sleep 0.3 mousemove 62 128 sleep 0.3 click 1
    shot_after_click reopened restarted
    kill -TERM $pid
    status=0
    wait $pid || status=$?
    echo $status > "$work/status2"
' sh "$zelt" "$work" "$(dirname "$0")/shown_windows.sh"

# Both runs' logs.
fail() {
    echo "$1"
    cat "$work/zelt.log" "$work/zelt2.log" 2> /dev/null || true
    exit 1
}
keep_screenshots "$shots"
for name in listed switched moved restarted reopened; do
    [ -f "$work/$name.png" ] || fail "no screenshot $name: the window did not appear"
done
# The mean level (0..1000) of a rectangle of a screenshot: shot x y width height.
mean_of() {
    convert "$work/$1.png" -crop "$4x$5+$2+$3" +repage -format '%[fx:int(mean*1000)]' info:
}
# The first row from y 60 down at x whose pixel is the Layers accent (26, 117, 159):
# the left end of the Layers title bar.
layers_title() {
    convert "$work/$1.png" -crop "1x900+$2+60" +repage txt:- 2> /dev/null |
        awk -F'[,:() ]+' 'NR > 1 && $3 >= 18 && $3 <= 34 && $4 >= 109 && $4 <= 125 && $5 >= 151 && $5 <= 167 { print $2 + 60; exit }'
}
# The Layers title tops the outermost right column (its left end 9 px inside
# the column, 240 px from the right edge strip).
layers_on_right() {
    y=$(layers_title "$1" 1363)
    [ -n "$y" ] && [ "$y" -le 80 ]
}
# Both Zels listed: text in the first two rows of the Zels panel (rows of 23
# px from y 93, below the title).
for row in 0 1; do
    [ "$(mean_of listed 30 $((97 + 23 * row)) 150 16)" -gt 15 ] || fail "the Zels panel does not list row $row"
done
# A click on the other row draws the other document: the note area changes.
notes_before=$(convert "$work/listed.png" -crop 700x700+400+120 +repage -format '%#' info:)
notes_after=$(convert "$work/switched.png" -crop 700x700+400+120 +repage -format '%#' info:)
[ "$notes_before" != "$notes_after" ] || fail "a click on the second Zel row left the note area as it was"
[ "$(cat "$work/layers_y")" != none ] || fail "no Layers title on the left edge"
# The Layers title now tops the outermost right column, and the left has none.
layers_on_right moved || fail "the Layers panel did not move to the right edge"
[ -z "$(layers_title moved 18)" ] || fail "the Layers panel is still on the left"
[ "$(cat "$work/status")" = 0 ] || fail "zelt ended with $(cat "$work/status") after SIGTERM"
# After the restart: Layers still on the right, both Zels listed, the last
# current one (the second row) selected in light blue.
layers_on_right restarted || fail "after the restart the Layers panel is not on the right"
for row in 0 1; do
    [ "$(mean_of restarted 30 $((97 + 23 * row)) 150 16)" -gt 15 ] || fail "after the restart row $row is missing"
done
# The selected row's light blue (138, 194, 242) fading to its 75 % shade.
[ "$(mean_of restarted 60 118 40 2)" -gt 350 ] || fail "the last current Zel is not selected"
# Nothing drawn before the click, the document after it.
empty=$(convert "$work/restarted.png" -crop 700x700+400+120 +repage -format '%#' info:)
drawn=$(convert "$work/reopened.png" -crop 700x700+400+120 +repage -format '%#' info:)
[ "$empty" != "$drawn" ] || fail "one click on the selected Zel did not draw it"
[ "$(cat "$work/status2")" = 0 ] || fail "zelt ended with $(cat "$work/status2") after the second SIGTERM"
echo "side panels: both Zels listed and switched by a click, Layers moved and kept over a restart"
