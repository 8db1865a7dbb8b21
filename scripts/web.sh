#!/usr/bin/env bash
# Builds the page (Emscripten, build/web) and serves it on localhost.
# Usage: scripts/web.sh [build]   (build: only build; the page is then the
#   static files in build/web/site, which any web server can serve)
#   PORT=8022 by default.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh build test
# Debian's Emscripten finds its node modules here, whichever node runs it.
export NODE_PATH=/usr/share/nodejs
# A fresh clone has no build folder yet: the configure log goes there.
mkdir -p build
cmake --preset web >build/web-configure.log 2>&1 || { cat build/web-configure.log; exit 1; }
cmake --build --preset web -j2
[[ ${1:-} == build ]] && exit 0
echo "sonolist's page: open the address below; Ctrl+C stops the server."
exec node web/serve.mjs build/web/site "${PORT:-8022}"
