#!/usr/bin/env bash
# The page's tests: builds the page (build/web), installs the test's npm
# packages from the lock file into the build folder, fuzzes the module's entry
# in node and drives the page in headless chromium.
# Usage: tests/web/run.sh BUILD_FOLDER (the release build, with sonolist and
#   sonolist-render) page|fuzz
set -euo pipefail
build=$(cd "$1" && pwd)
what=$2
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
source=$(pwd)
bash scripts/web.sh build >"$build/web-build.log" 2>&1 || { cat "$build/web-build.log"; exit 1; }
site=$source/build/web/site
work=$build/web-test
mkdir -p "$work"
case $what in
  fuzz) exec node tests/web/fuzz.mjs "$site" "$source/tests/fuzz/regressions" "$source/examples/demo.voc" ;;
  page)
    modules=$work/npm
    mkdir -p "$modules"
    if ! cmp -s tests/web/package-lock.json "$modules/package-lock.json" || [[ ! -d $modules/node_modules ]]; then
      cp tests/web/package.json tests/web/package-lock.json "$modules/"
      (cd "$modules" && npm ci --no-audit --no-fund --loglevel=error)
    fi
    exec node tests/web/page_test.mjs "$site" "$build" "$work" "$modules" ;;
esac
echo "usage: $0 BUILD_FOLDER page|fuzz" >&2
exit 2
