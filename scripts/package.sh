#!/usr/bin/env bash
# Installs what is missing, builds the release preset and makes the Debian
# package build/release/sonolist_<version>_amd64.deb with CPack (the
# `package` target). The release preset builds the tests too, so this needs
# both package lists; dpkg-shlibdeps (dpkg-dev) works out the dependencies.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh build test
cmake --preset release
cmake --build --preset release --target package
