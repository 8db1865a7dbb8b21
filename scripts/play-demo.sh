#!/usr/bin/env bash
# Installs what building and playing need (quietly: apt's output goes to
# build/setup.log, shown only when the install fails), builds sonolist and plays the
# bundled demo file. The build is the release preset's without the tests, in
# build/demo (so it needs none of the test packages), and its output goes to
# build/demo.log, shown only when the build fails: the demo's output stands
# alone on the terminal.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh --log build/setup.log build
mkdir -p build
log=build/demo.log
echo "building sonolist (output in $log) ..." >&2
if ! { cmake --preset release -B build/demo -DSONOLIST_BUILD_TESTS=OFF &&
  cmake --build build/demo --target sonolist; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "$0: the build failed; its output is above and in $log" >&2
  exit 1
fi
exec build/demo/sonolist examples/demo.voc
