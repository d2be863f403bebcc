#!/usr/bin/env bash
# Accuracy of the post's code over real Japanese lines from Debian packages, this tree beside
# the build it is compared with (KANJI_BASE, a git revision: main by default) in the same run,
# and beside nkf --guess: the share of lines in each code and length that arrive as the explicit
# code converts them, in three posts: the line alone, the line as the name beside a Japanese
# message in the same code, and the line in a post that carries the form's mark field. Figures,
# not a test: it never fails on them.
#
#   bench/kanji_accuracy.sh
#
# Each harness is built here from its tree's posting form decoder and converter (with the
# request record the converter keeps its codes in). KANJI_EVERY=N takes every N-th corpus line
# only (2 by default; bench/run.sh's short runs take fewer). Exits 77 when a package it needs
# is missing: nkf, manpages-ja, gettext (msgunfmt), g++, python3, git (or KANJI_BASE is no
# revision of this repository).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$here/..
every=${KANJI_EVERY:-2}
base=${KANJI_BASE:-main}

for tool in nkf msgunfmt g++ python3 git; do
  command -v "$tool" >/dev/null || { echo "kanji accuracy: $tool is missing (apt-get install nkf gettext g++ python3 git)" >&2; exit 77; }
done
[ -d /usr/share/man/ja/man5 ] || { echo "kanji accuracy: no Japanese manual pages (apt-get install manpages-ja)" >&2; exit 77; }

work=$(mktemp -d /tmp/kanji-accuracy.XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir "$work/base"
git -C "$root" archive "$base" src | tar -x -C "$work/base" 2>/dev/null ||
  { echo "kanji accuracy: $base is no revision of $root" >&2; exit 77; }

# The harness built from one tree's sources: the decoder, what it calls, and the converter.
harness() {
  local src=$1 out=$2
  g++ -std=c++20 -O2 -I "$src" -I "$root/tests/support" -o "$out" "$here/kanji_accuracy.cpp" \
    "$src/input/post_form.cpp" "$src/input/body.cpp" "$src/input/cookie.cpp" "$src/base/helpers.cpp" \
    "$src/base/io.cpp" "$src/base/state.cpp" "$src/kanji/kconv.cpp" $(ls "$src/kanji/unicode.cpp" 2>/dev/null)
}
harness "$root/src" "$work/kanji_accuracy" &
harness "$work/base/src" "$work/kanji_accuracy_base"
wait $!

python3 "$here/kanji_accuracy.py" corpus "$work/corpus.tsv" "$every"
mkdir "$work/lines"
"$work/kanji_accuracy" "$work/lines" <"$work/corpus.tsv" >"$work/results" &
"$work/kanji_accuracy_base" <"$work/corpus.tsv" >"$work/results_base"
wait $!
(cd "$work/lines" && find . -type f -printf '%f\n' | xargs -n 2000 nkf --guess) >"$work/nkf"
python3 "$here/kanji_accuracy.py" table "$work/results_base" "$work/results" "$work/nkf" "$base"
"$work/kanji_accuracy_base" --edge-cases >"$work/edges_base"
"$work/kanji_accuracy" --edge-cases >"$work/edges"
python3 "$here/kanji_accuracy.py" edges "$work/edges_base" "$work/edges" "$base"
