#!/bin/sh
# SIGTERM to zelt under Xvfb (no window manager) while a modal window is
# open: a drawn box (a file that cannot be zelled), the drawn separation
# dialog (a wave) and the desktop's file chooser (Ctrl+O, GTK's without a
# portal). Each time zelt ends with 0 on its own, its status file and
# settings are written and the crash marker is gone. The 30 s bound only
# guards against a hang; it is no measure of speed.
# Usage: dialogs_sigterm_test.sh <zelt>
set -eu
zelt=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/separation_test_home.sh"
make_a4_wave "$work/song.wav" 2 1
echo "not audio" > "$work/bad.mp3"

# run_case <name> <window to wait for> <keys for the main window or -> <zelt argument or ->
run_case() {
    rm -rf "$work/home" "$work/run" "$work/status"
    make_home
    VANTREL_HOME="$work/home" XDG_RUNTIME_DIR="$work/run" DBUS_SESSION_BUS_ADDRESS=disabled: \
        xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" sh -c '
        . "$6"
        if [ "$4" = - ]; then "$1" 2> "$2/zelt.log" & else "$1" "$4" 2> "$2/zelt.log" & fi
        pid=$!
        wait_for Zelt 600 || true
        if [ "$3" != - ]; then
            sleep 2
            main=$(window_of Zelt)
            xdotool windowfocus --sync "$main" key "$3" 2> /dev/null || true
        fi
        tries=0
        until xwininfo -root -tree | grep -q "$5"; do
            tries=$((tries + 1)); [ $tries -ge 600 ] && break; sleep 0.1
        done
        xwininfo -root -tree | grep -q "$5" && echo open > "$2/modal"
        sleep 0.5
        kill -TERM $pid
        tries=0
        while kill -0 $pid 2> /dev/null; do
            tries=$((tries + 1))
            if [ $tries -ge 300 ]; then kill -KILL $pid; break; fi
            sleep 0.1
        done
        status=0
        wait $pid || status=$?
        echo $status > "$2/status"
    ' sh "$zelt" "$work" "$3" "$4" "$2" "$(dirname "$0")/shown_windows.sh"
    [ -f "$work/modal" ] || fail "$1: the modal window did not appear"
    rm -f "$work/modal"
    [ "$(cat "$work/status")" = 0 ] || fail "$1: zelt ended with $(cat "$work/status") after SIGTERM"
    shared="$work/home/share/Vantrelix/Vantrelix Shared"
    [ ! -e "$shared/crash_check.log" ] || fail "$1: the crash marker is still there"
    [ -f "$shared/VanTrel.status" ] || fail "$1: no status file was written"
    [ -f "$work/home/config/VanTrel/registry.json" ] || fail "$1: no settings were written"
    echo "$1: ended with 0"
}

run_case "a box" '"Message from Zelt"' - "$work/bad.mp3"
run_case "the separation dialog" '"Set Zeller Options..."' - "$work/song.wav"
run_case "the file chooser" '"Open"' ctrl+o -
