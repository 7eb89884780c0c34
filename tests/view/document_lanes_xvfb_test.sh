#!/bin/sh
# Two Zels open in zelt under Xvfb show as lanes under the note area, the
# current one lit and below the other (the last opened is current); a click
# on the other lane makes its Zel current: the band scrolls so that the lit
# lane stands above the other.
# Usage: document_lanes_xvfb_test.sh <zelt> <view_note_edits_document> [artifact folder]
set -eu
zelt=$1
maker=$2
artifacts=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
use_test_home
export SDL_AUDIODRIVER=dummy

mkdir "$work/a" "$work/b"
"$maker" "$work/a" > /dev/null 2> "$work/maker.log" || { cat "$work/maker.log"; fail "no first document"; }
"$maker" --delay "$work/b" > /dev/null 2> "$work/maker.log" || { cat "$work/maker.log"; fail "no second document"; }
check="$(dirname "$0")/document_lanes_check.py"
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
    work=$1
    check=$3
    "$2" "$work/a/edits.zel" "$work/b/edits.zel" 2> "$work/zelt.log" &
    pid=$!
    . "$4"
    wait_for Zelt || { kill -TERM $pid; exit 0; }
    shot() {
        import -window root "$work/$1.png" < /dev/null 2> /dev/null
        convert "$work/$1.png" "$work/$1.ppm"
        python3 "$check" "$work/$1.ppm" > "$work/$1.lanes"
    }
    # Both documents loaded and drawn, the last opened one current: two
    # lanes found, the lit one below (a minute at most; the check after judges).
    tries=0
    until shot two && ! grep -q none "$work/two.lanes" && \
          [ "$(sed -n "s/^current \([0-9]*\).*/\1/p" "$work/two.lanes")" -gt \
            "$(sed -n "s/^other \([0-9]*\).*/\1/p" "$work/two.lanes")" ]; do
        tries=$((tries + 1)); [ $tries -ge 60 ] && break; sleep 1
    done
    set -- $(grep "^other" "$work/two.lanes")
    if [ "$2" != none ]; then
        xdotool mousemove 800 $((($2 + $3) / 2)) click 1
        # The band scrolls in eight frames; looked at once it stands still.
        sleep 2
        tries=0
        until shot switched && [ "$(sed -n "s/^current \([0-9]*\).*/\1/p" "$work/switched.lanes")" -lt \
                                 "$(sed -n "s/^other \([0-9]*\).*/\1/p" "$work/switched.lanes")" ]; do
            tries=$((tries + 1)); [ $tries -ge 20 ] && break; sleep 0.5
        done
    fi
    kill -TERM $pid
    wait $pid || true
' sh "$work" "$zelt" "$check" "$(dirname "$0")/../app/shown_windows.sh"
keep_screenshots "$artifacts"
[ -f "$work/two.lanes" ] || fail "no window named Zelt appeared"
grep -q none "$work/two.lanes" && fail "with two Zels open the lanes do not both show: $(cat "$work/two.lanes")"
first=$(sed -n "s/^current \([0-9]*\).*/\1/p" "$work/two.lanes")
second=$(sed -n "s/^other \([0-9]*\).*/\1/p" "$work/two.lanes")
[ "$first" -gt "$second" ] || fail "the last opened Zel's lane is not the lit one below: $(cat "$work/two.lanes")"
[ -f "$work/switched.lanes" ] || fail "no screenshot after the click"
first=$(sed -n "s/^current \([0-9]*\).*/\1/p" "$work/switched.lanes")
second=$(sed -n "s/^other \([0-9]*\).*/\1/p" "$work/switched.lanes")
[ -n "$first" ] && [ -n "$second" ] && [ "$first" -lt "$second" ] ||
    fail "a click on the other lane did not make its Zel current: $(cat "$work/switched.lanes")"
echo "lanes before: $(tr '\n' ' ' < "$work/two.lanes"); after the click: $(tr '\n' ' ' < "$work/switched.lanes")"
