#!/usr/bin/env bash
# Checks the layering that the compiler cannot: operating-system and audio
# headers appear only in host/ (and the tests), and every source file in host/
# uses one, so host/ holds nothing but the Linux glue. The include arrows
# between the libraries are checked by the build itself.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
system_header='#include <(unistd|fcntl|poll|signal|termios|dlfcn|dirent|pthread|time|sched|pty)\.h>|#include <(sys|linux|SDL2)/'
status=0
outside=$(git ls-files '*.cc' '*.h' | grep -v -E '^(host|tests)/' | xargs grep -l -E "$system_header" || true)
if [[ -n "$outside" ]]; then
  echo "operating-system or audio headers outside host/:" >&2
  echo "$outside" >&2
  status=1
fi
for file in $(git ls-files 'host/*.cc'); do
  if ! grep -q -E "$system_header" "$file"; then
    echo "$file: no operating-system or audio header; pure logic belongs in pc/ or speaker/" >&2
    status=1
  fi
done
exit $status
