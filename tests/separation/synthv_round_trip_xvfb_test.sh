#!/bin/sh
# The Synthesizer V round trip under Xvfb, in 4/4 and in 3/4: a melody sung
# on General MIDI's Voice Oohs (fluidsynth), analysed as Voice, is the current
# Zel of a zelt whose machine hive names a stand-in studio. Ctrl+L in its
# window exports the project and starts the stand-in with the project's path
# and "--current-session". Each track is rendered beside the project by the
# program's own render (the studio's part) and the project is opened by a zelt
# with no Zel: every note comes back one to one, its start within one
# analysis frame, its end within 0.3 s and its pitch within 3 cents (the
# rendered notes are analysed again).
# Usage: synthv_round_trip_xvfb_test.sh <zelt> <synthv_e2e_document> <synthv_fake_studio>
set -eu
zelt=$1
maker=$2
studio=$3
top=$(mktemp -d)
[ -n "${KEEP:-}" ] && echo "kept in $top"
trap '[ -n "${KEEP:-}" ] || rm -rf "$top"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"

# The machine hive naming the stand-in as the Pro edition's install location.
install_studio() {
    mkdir -p "$work/studio"
    cp "$studio" "$work/studio/synthv-studio"
    python3 - "$work/home/config/VanTrel/registry-machine.json" "$work/studio/" <<'PY'
import json, sys
node = {"values": {"InstallLocation": {"type": "REG_SZ", "data": sys.argv[2]}}}
for name in reversed(["SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "Uninstall",
                      "SynthesizerVStudioPro_is1"]):
    node = {"keys": {name: node}}
json.dump({"format": "Zelt registry", "version": 1, "root": node}, open(sys.argv[1], "w"))
PY
}

# zelt (arguments after the first) under Xvfb with its notices answered; the
# shell function named first runs with the main window's id once it shows.
run_zelt() {
    then=$1
    shift
    xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
    then=$1; work=$2; maker=$3; . "$4"; shift 4
    "$@" 2> "$work/zelt.log" &
    pid=$!
    tries=0
    main=""
    # The main window shows (two minutes at most); a notice is answered.
    until [ -n "$main" ] || [ $tries -ge 1200 ]; do
        tries=$((tries + 1))
        box=$(window_of "Message from Zelt")
        if [ -n "$box" ]; then
            xdotool windowfocus --sync "$box" key --window "$box" Return 2> /dev/null || true
        fi
        main=$(window_of Zelt)
        sleep 0.1
    done
    if [ -n "$main" ]; then
        case $then in
        export)
            # Ctrl+L until the stand-in has written its arguments.
            tries=0
            until grep -q "^$" "$work/studio.log" 2> /dev/null || [ $tries -ge 60 ]; do
                tries=$((tries + 1))
                xdotool windowfocus --sync "$main" key --window "$main" ctrl+l 2> /dev/null || true
                sleep 1
            done
            ;;
        import)
            # Saved with Ctrl+S until the saved Zel holds the notes of the
            # original (three minutes at most); the check after the exit judges.
            tries=0
            until [ $tries -ge 180 ]; do
                tries=$((tries + 1))
                xdotool windowfocus --sync "$main" key --window "$main" ctrl+s 2> /dev/null || true
                sleep 1
                zel=$(find "$work/home" -name "*.zel" | head -n 1)
                if [ -n "$zel" ] && "$maker" check "$ORIGINAL" "$zel" > /dev/null 2>&1; then
                    break
                fi
            done
            ;;
        esac
    fi
    kill -TERM $pid
    wait $pid || true
    ' sh "$then" "$work" "$maker" "$(dirname "$0")/../app/shown_windows.sh" "$zelt" "$@"
}

for numerator in 4 3; do
    work="$top/$numerator"
    mkdir -p "$work"
    use_test_home
    install_studio
    export SYNTHV_FAKE_LOG="$work/studio.log" SYNTHV_FAKE_SECONDS=5
    "$maker" make "$work" "$numerator" > "$work/maker.log" 2>&1 || { cat "$work/maker.log"; fail "no sung Zel in $numerator/4"; }
    run_zelt export "$work/voice.zel"
    [ -f "$work/studio.log" ] || fail "Ctrl+L did not start the studio ($numerator/4)"
    project=$(sed -n 1p "$work/studio.log")
    [ "$(sed -n 2p "$work/studio.log")" = "--current-session" ] || fail "the studio got: $(cat "$work/studio.log")"
    [ -f "$project" ] || fail "no project at $project"
    # The studio's part: each track rendered beside the project.
    "$maker" render "$work/voice.zel" "$project" > "$work/render.log" 2>&1 || { cat "$work/render.log"; fail "the tracks could not be rendered"; }
    "$maker" expect "$project" > "$work/expected" 2> "$work/expect.log" || { cat "$work/expect.log"; fail "the project holds no notes"; }
    echo "$numerator/4: $(cat "$work/expected") sung notes exported"
    # A zelt with no Zel opens the project.
    original=$work
    export ORIGINAL="$original/voice.zel"
    work="$original/again"
    mkdir -p "$work"
    use_test_home
    unset SYNTHV_FAKE_LOG
    run_zelt import "$project"
    imported=$(find "$work/home" -name "*.zel" | head -n 1)
    [ -n "$imported" ] || fail "the project did not become a Zel ($numerator/4)"
    "$maker" check "$original/voice.zel" "$imported" || fail "the notes did not come back in $numerator/4"
done
echo "passed"
