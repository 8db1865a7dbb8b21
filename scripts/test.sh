#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
# Usage: scripts/test.sh [preset]   (release by default; debug, asan)
set -euo pipefail
preset=${1:-release}
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh build test
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset" </dev/null
