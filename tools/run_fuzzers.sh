#!/bin/bash
# Runs every libFuzzer target of a fuzz build for a given time each, at most
# two at a time, and prints one line per target: runs, edges covered and
# findings (crash, leak or timeout inputs kept under <work>/<target>/).
#
#   tools/run_fuzzers.sh [-b build-fuzz] [-t seconds] [-j jobs] [-w work] [target...]
#
# Defaults: build-fuzz, 600 seconds, 2 jobs, work folder <build>/fuzz-runs.
#
# The build: CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DZELT_FUZZ=ON
# (the script builds the targets it runs with -j2). Each target keeps its
# corpus in <work>/<target>/corpus, so a later run goes on from there. Exit
# status 1 when any target found something.
set -eu

build=build-fuzz
seconds=600
jobs=2
work=
while getopts b:t:j:w: option; do
    case $option in
        b) build=$OPTARG ;;
        t) seconds=$OPTARG ;;
        j) jobs=$OPTARG ;;
        w) work=$OPTARG ;;
        *) sed -n '6p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
work=${work:-$build/fuzz-runs}

# Every reader of outside data: documents, the list of Zels, the status file,
# the registry, waves, the job file, Instruments.dat, the timbre database,
# images (skins and backgrounds share one decoder), single-instance messages
# the file chooser's answers and configuration trees.
all="document_reader_fuzz zel_list_fuzz status_file_fuzz registry_fuzz wave_file_fuzz job_file_fuzz
instruments_file_fuzz timbre_file_fuzz background_image_fuzz instance_message_fuzz file_chooser_uri_fuzz
treenode_text_fuzz treenode_binary_fuzz"
targets=${*:-$all}

# shellcheck disable=SC2086
cmake --build "$build" -j2 --target $targets >/dev/null
mkdir -p "$work"

run_one() {
    name=$1
    dir=$work/$name
    mkdir -p "$dir/corpus"
    # A finding ends that target's run; its input is kept beside the log.
    # Inputs of earlier findings (tests/fuzz/regressions/<target>) are read
    # first, so that every run replays them.
    regressions=$(dirname "$0")/../tests/fuzz/regressions/$name
    [ -d "$regressions" ] || regressions=
    "$build/bin/$name" -max_total_time="$seconds" -print_final_stats=1 -timeout=25 -rss_limit_mb=2048 \
        -artifact_prefix="$dir/" "$dir/corpus" $regressions >"$dir/log" 2>&1 || true
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
    edges=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -n 1 | cut -d' ' -f2)
    findings=$(find "$dir" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    printf '%-24s runs %-10s edges %-6s findings %s\n' "$name" "${runs:-?}" "${edges:-?}" "$findings" >"$dir/summary"
}

running=0
for name in $targets; do
    run_one "$name" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait

status=0
for name in $targets; do
    cat "$work/$name/summary"
    if [ "$(awk '{print $NF}' "$work/$name/summary")" != 0 ]; then
        status=1
    fi
done
exit $status
