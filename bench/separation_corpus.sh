#!/bin/sh
# Prints the stem separator's SDR per stem for the corpus' two mix cases.
# Usage: bench/separation_corpus.sh [CORPUS_FOLDER]  (made when missing)
set -e
here=$(dirname "$0")
corpus=${1:-build/corpus}
if [ ! -f "$corpus/mix_sax_epiano_bass_drums.mid" ]; then
    /usr/bin/python3 /work/shared/corpus/make_corpus.py --out "$corpus" \
        --only mix_sax_epiano_bass_drums mix_oboe_organ_bass_drums
fi
exec /usr/bin/python3 "$here/separation_corpus.py" "$corpus"
