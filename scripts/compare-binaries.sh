#!/usr/bin/env bash
# Runs two sonolist binaries over the same inputs and reports whether their
# standard output and exit codes are identical. For checking by hand that a
# refactoring keeps the behaviour; not part of the test suite.
#
#   scripts/compare-binaries.sh OLD_BINARY NEW_BINARY
#
# The inputs: the files tests/compare/make_cases.cc writes (the kinds of file
# the tests build, and random block sequences from a fixed seed), and a few
# command lines (no argument, two, a missing file, a directory, a long tail).
# Each run has no audio device and standard input on /dev/null, so silences
# run out and sounds play in real time without sound. The line numbers in
# failure reports are masked, since a refactoring moves them. Exits 0 when
# every case matches, 1 otherwise, 2 on a usage error.
#
# MAKE_CASES names the case writer (default: build/release/tests/make_compare_cases,
# brought up to date first); JOBS the number of runs at once (default: the processors);
# KEEP=1 keeps the cases and outputs and prints where they are.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 OLD_BINARY NEW_BINARY" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
# An audio driver that does not exist: the runs find no audio device.
no_audio_device=sonolist-none
old=$(realpath "$1")
new=$(realpath "$2")
for binary in "$old" "$new"; do
  [[ -x $binary ]] || { echo "$0: $binary is not an executable" >&2; exit 2; }
done

if [[ -n ${MAKE_CASES:-} ]]; then
  make_cases=$MAKE_CASES
else
  make_cases=$root/build/release/tests/make_compare_cases
  (
    cd "$root"
    [[ -d build/release ]] || cmake --preset release >/dev/null
    cmake --build --preset release --target make_compare_cases >/dev/null
  )
fi
jobs=${JOBS:-$(nproc)}

work=$(mktemp -d /tmp/sonolist-compare-XXXXXX)
if [[ -n ${KEEP:-} ]]; then
  echo "cases and outputs in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
mkdir "$work/cases" "$work/songs" "$work/old" "$work/new"
"$make_cases" "$work/cases"

# One case per line of the list: a name, a tab, then the arguments, each
# after a tab. The runs happen in the cases' folder, so names stay short.
list=$work/list
for file in "$work"/cases/*.voc; do
  name=$(basename "$file" .voc)
  printf '%s\t%s\n' "$name" "$name.voc" >>"$list"
done
{
  printf 'args-none\n'
  printf 'args-two\t%s\t%s\n' 000-terminator.voc 000-terminator.voc
  printf 'args-missing-file\tno-such.voc\n'
  printf 'args-missing-folder\tno-such/song.voc\n'
  printf 'args-directory\t../songs\n'
  printf 'args-blanks-around\t  001-every-kind.voc \n'
  printf 'args-long-tail\t%s\t%s\n' "$(printf 'a%.0s' {1..100})" "$(printf 'b%.0s' {1..100})"
  printf 'args-long-name\t%s\n' "$(printf 'c%.0s' {1..130})"
} >>"$list"

# Runs one binary on one case; the output and exit code go to DIR/NAME.out
# and DIR/NAME.code.
run_case() {
  local binary=$1 dir=$2 line=$3 name
  local -a arguments
  IFS=$'\t' read -r -a arguments <<<"$line"
  name=${arguments[0]}
  arguments=("${arguments[@]:1}")
  local code=0
  (cd "$work/cases" && SDL_AUDIODRIVER=$no_audio_device timeout 60 "$binary" "${arguments[@]}" \
    </dev/null >"$dir/$name.out" 2>/dev/null) || code=$?
  echo "$code" >"$dir/$name.code"
}

running=0
while IFS= read -r line; do
  for side in old new; do
    binary=$old
    [[ $side == new ]] && binary=$new
    run_case "$binary" "$work/$side" "$line" &
    running=$((running + 1))
    if ((running >= jobs)); then
      wait -n
      running=$((running - 1))
    fi
  done
done <"$list"
wait

mask() {
  LC_ALL=C sed -E 's/(On Line Number|Called from line number|From Procedure\/Function Call on Line Number) *[0-9]+/\1 N/g' "$1"
}

cases=0
differing=0
while IFS= read -r line; do
  name=${line%%$'\t'*}
  cases=$((cases + 1))
  old_code=$(cat "$work/old/$name.code")
  new_code=$(cat "$work/new/$name.code")
  if [[ $old_code != "$new_code" ]] || ! cmp -s <(mask "$work/old/$name.out") <(mask "$work/new/$name.out"); then
    differing=$((differing + 1))
    echo "differs: $name (exit codes $old_code and $new_code)"
    diff <(mask "$work/old/$name.out" | tr -d '\r' | cut -c1-120) \
      <(mask "$work/new/$name.out" | tr -d '\r' | cut -c1-120) | head -10 | sed 's/^/    /' || true
  fi
done <"$list"

echo "$cases cases, $differing differ (old: $old, new: $new)"
[[ $differing -eq 0 ]]
