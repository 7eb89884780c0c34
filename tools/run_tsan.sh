#!/bin/bash
# Builds the recording tests with ThreadSanitizer in a build folder of their
# own and runs them: capture devices (the fake fed from a thread of its own,
# SDL's disk driver, JACK input ports on a private server killed mid-take), the
# capture service, the live analysis, the MIDI inputs and the record command.
# Prints each race report and a summary; exit status 1 when TSan reported any.
#
#   tools/run_tsan.sh [-b build-tsan] [-j 3] [gtest filter]
#
# Races inside third-party libraries are suppressed by tests/tsan_suppressions.txt.
set -eu

build=build-tsan
jobs=3
while getopts b:j: option; do
    case $option in
        b) build=$OPTARG ;;
        j) jobs=$OPTARG ;;
        *) sed -n '7p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
filter=${1:-'Capture*:AudioRecording.*:RecordingAdmission.*:InputRecording.*:RecordCommandAudio.*:RecordPrompt.*:AudioInputChoice.*:LiveNotes.*:MetronomeClicks.*:JackInputWiring.*:JackMidiInput*:AlsaMidiInput.*:MidiInPorts.*:InputDevices.*:MidiLive*'}

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON \
        -DZELT_SANITIZE=thread
fi
cmake --build "$build" -j "$jobs" --target audio_tests

log=$build/tsan-audio.log
export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 suppressions=$root/tests/tsan_suppressions.txt"
set +e
"$build/bin/audio_tests" --gtest_filter="$filter" >"$log" 2>&1
status=$?
set -e
grep -A40 '^WARNING: ThreadSanitizer' "$log" || true
races=$(grep -c '^WARNING: ThreadSanitizer' "$log" || true)
grep -E '^\[  (PASSED|FAILED|SKIPPED) ' "$log" || true
echo "ThreadSanitizer reports: $races (log: $log)"
[ "$races" -eq 0 ] && [ "$status" -eq 0 ]
