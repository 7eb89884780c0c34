#!/bin/sh
# Note analysis on the development corpus (../shared/corpus beside the
# checkout, or the folder CORPUS_TOOLS names): builds the corpus into BUILD/corpus when it is
# missing, analyses every file through the zeller worker with the instrument
# kind of its category, writes BUILD/corpus-estimates/<name>.csv and prints the
# scorer's table (note F1 per file and category, drum-hit F1, onset bias), then
# the median onset bias of each category over its matched notes.
# Then the same for the extra cases bench/extra_corpus.py renders into
# BUILD/corpus-extra (families the shared corpus lacks), in a table apart.
# With names, only those files of either set run.
#   bench/corpus_benchmark.sh [BUILD_DIR] [NAME ...]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
[ $# -gt 0 ] && shift
# The corpus tools lie in ../shared/corpus of the main checkout; a worktree
# one level deeper finds them too.
tools=${CORPUS_TOOLS:-}
for candidate in "$root/../shared/corpus" "$root/../../shared/corpus"; do
    if [ -z "$tools" ] && [ -f "$candidate/make_corpus.py" ]; then
        tools=$candidate
    fi
done
if [ -z "$tools" ]; then
    echo "corpus tools not found: set CORPUS_TOOLS to the folder of make_corpus.py" >&2
    exit 2
fi
corpus="$build/corpus"
estimates="$build/corpus-estimates"

if [ ! -f "$corpus/manifest.json" ]; then
    /usr/bin/python3 "$tools/make_corpus.py" --out "$corpus"
fi
extra="$build/corpus-extra"
extra_estimates="$build/corpus-extra-estimates"
if [ ! -f "$extra/manifest.json" ]; then
    /usr/bin/python3 "$root/bench/extra_corpus.py" "$tools" --out "$extra"
fi
cmake --build "$build" --target analysis_corpus zeller

# Runs one set when no names are given or one of them is in its manifest.
run_set() {
    set_corpus=$1
    set_estimates=$2
    shift 2
    if [ $# -gt 0 ]; then
        wanted=0
        for name in "$@"; do
            if grep -q "\"name\": \"$name\"" "$set_corpus/manifest.json"; then
                wanted=1
            fi
        done
        [ "$wanted" = 1 ] || return 0
    fi
    rm -rf "$set_estimates"
    "$build/bin/analysis_corpus" "$set_corpus" "$set_estimates" "$@"
    /usr/bin/python3 "$tools/score.py" --corpus "$set_corpus" --est "$set_estimates"
    echo
    /usr/bin/python3 "$root/bench/category_onset_bias.py" "$tools/score.py" "$set_corpus" "$set_estimates"
}
run_set "$corpus" "$estimates" "$@"
echo
echo "Extra cases (rendered by bench/extra_corpus.py, not in the shared corpus):"
run_set "$extra" "$extra_estimates" "$@"
