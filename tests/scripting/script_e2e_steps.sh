# Sourced by the end-to-end checks of ZelScripts, after separation_test_home.sh.
# run_script_in_zelt <zelt> <then>: zelt run under Xvfb with "$work" as its
# folder, its notices answered, until the script writes "$work/done.txt" (two
# minutes at most); then, with "undo", Ctrl+Z and Ctrl+S in its window, with
# "shot", a screenshot of it in "$work/shot.png"; then zelt is closed.
# wave_measure.py beside this file holds the measures of the exported waves;
# a check imports it with PYTHONPATH="$(dirname "$0")".

run_script_in_zelt() {
    xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
    . "$4"
    "$1" 2> "$2/zelt.log" &
    pid=$!
    tries=0
    until [ -f "$2/done.txt" ]; do
        tries=$((tries + 1))
        if [ $tries -ge 1200 ]; then break; fi
        # A notice of the start (no Sonoforge in this home) is answered.
        box=$(window_of "Message from Zelt")
        if [ -n "$box" ]; then
            xdotool windowfocus --sync "$box" key --window "$box" Return 2> /dev/null || true
        fi
        sleep 0.1
    done
    sleep 2
    main=$(window_of Zelt)
    if [ -n "$main" ]; then
        if [ "$3" = undo ]; then
            xdotool windowfocus --sync "$main" key --window "$main" ctrl+z 2> /dev/null || true
            sleep 1
            xdotool windowfocus --sync "$main" key --window "$main" ctrl+s 2> /dev/null || true
            sleep 2
        else
            timeout 20 import -window "$main" "$2/shot.png" < /dev/null 2> /dev/null || true
        fi
    fi
    kill -TERM $pid
    wait $pid || true
    ' sh "$1" "$work" "$2" "$(dirname "$0")/../app/shown_windows.sh"
}
