#!/usr/bin/env bash
# Installs what is missing, builds sonolist and plays the bundled demo file.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target sonolist
build/release/sonolist examples/demo.voc
