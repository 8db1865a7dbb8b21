#!/usr/bin/env bash
# Shows that the server checks catch the program's own faults: each patch in
# tests/servers/planted is applied to a scratch copy of the committed tree,
# that copy's sonolist is built, and the server checks of this tree's release
# build run against it. Each planted fault must make a check fail; with
# --busy (a busy loop on every core, started and stopped by its pid) a check
# must fail or all must skip, never all pass. Exits non-zero when a planted
# fault was not caught.
# Usage: scripts/planted-faults.sh [--busy] [gtest filter]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
busy=0
if [[ ${1:-} == --busy ]]; then
  busy=1
  shift
fi
filter=${1:-'Servers/ThroughAServer.ToneArrivesWhole/*:Servers/ThroughAServer.SilenceKeepsItsLength/*:Servers/ThroughAServer.StallIsRecoveredAtThePitch/*'}
checks=build/release/tests/servers/sound_server_test
[[ -x $checks ]] || { echo "build the release preset first" >&2; exit 2; }
scratch=$(mktemp -d /tmp/sonolist-planted-XXXXXX)
loops=()
stop_loops() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null || true; done
  loops=()
}
trap 'stop_loops; rm -rf "$scratch"' EXIT

passed=0
for patch in tests/servers/planted/*.patch; do
  name=$(basename "$patch" .patch)
  tree=$scratch/$name
  mkdir -p "$tree"
  git archive HEAD | tar -x -C "$tree"
  (cd "$tree" && patch -s -p1 <"$OLDPWD/$patch")
  cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$tree/build" -j4 --target sonolist >/dev/null
  log=$scratch/$name.log
  status=0
  run() {
    if ((busy)); then
      for _ in $(seq "$(nproc)"); do
        (while :; do :; done) &
        loops+=($!)
      done
    fi
    SONOLIST_UNDER_TEST=$tree/build/sonolist "$checks" --gtest_filter="$filter" >"$log" 2>&1 ||
      status=$?
    stop_loops
  }
  exec 9>/tmp/sonolist-quiet.lock
  flock 9
  run
  flock -u 9
  failed=$(grep -c '^\[  FAILED  \] .*ms)$' "$log" || true)
  skipped=$(grep -c '^\[  SKIPPED \] .*ms)$' "$log" || true)
  ok=$(grep -c '^\[       OK \] ' "$log" || true)
  echo "$name: $failed failed, $skipped skipped, $ok passed"
  grep -A3 'Failure$' "$log" | grep -E '^(Which is|  Actual|Expected|  rounds)|loss|lasts|Hz' |
    head -6 | sed 's/^/    /' || true
  # Caught: a check failed. Busy, a machine too busy to judge skips them all.
  if ((failed == 0 && (busy == 0 || ok > 0))); then
    echo "    NOT CAUGHT"
    passed=1
  fi
done
exit $passed
