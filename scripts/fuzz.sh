#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for the given number of
# seconds (60 by default) from the seed corpus that the project's byte builder
# writes. A finding stops the run with the target's report and a non-zero exit.
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
seconds=${1:-60}
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
cmake --preset fuzz
cmake --build --preset fuzz
fuzz=build/fuzz/tests/fuzz
seeds=build/fuzz/seeds
mkdir -p "$seeds"
"$fuzz/make_seeds" "$seeds"
for target in voc_reader_fuzz program_fuzz halve_fuzz render_fuzz; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  # Earlier findings first: each must now pass.
  regressions=tests/fuzz/regressions/$target
  if compgen -G "$regressions/*" >/dev/null; then
    if ! "$fuzz/$target" "$regressions"/* >/dev/null 2>&1; then
      echo "$target fails on an earlier finding:" >&2
      "$fuzz/$target" "$regressions"/*
      exit 1
    fi
    echo "$target passes its earlier findings"
  fi
  echo "== $target for ${seconds} s"
  "$fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix=build/fuzz/ \
    "$corpus" "$seeds" 2>&1 | grep -E "^stat::(number_of_executed_units|new_units_added)|ERROR|SUMMARY|Done"
  test "${PIPESTATUS[0]}" -eq 0
done
