#!/bin/sh
# Note analysis on the development corpus (../shared/corpus beside the
# checkout, or the folder CORPUS_TOOLS names): builds the corpus into BUILD/corpus when it is
# missing, analyses every file through the zeller worker with the instrument
# kind of its category, writes BUILD/corpus-estimates/<name>.csv and prints the
# scorer's table (note F1 per file and category, drum-hit F1, onset bias).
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
cmake --build "$build" --target analysis_corpus zeller
rm -rf "$estimates"
"$build/bin/analysis_corpus" "$corpus" "$estimates" "$@"
/usr/bin/python3 "$tools/score.py" --corpus "$corpus" --est "$estimates"
