#!/usr/bin/env bash
# Checks the layering that the compiler cannot: operating-system and audio
# headers appear only in host/ (and the tests, and the program side of
# sonolist-render: its output file, progress bar and frame), and every source file in host/
# uses one (itself or through a host/ header), so host/ holds nothing but the
# Linux glue. The include arrows
# between the libraries are checked by the build itself.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
system_header='#include <(unistd|fcntl|poll|signal|termios|dlfcn|dirent|pthread|time|sched|pty)\.h>|#include <(sys|linux|SDL2)/'
status=0
outside=$(git ls-files '*.cc' '*.h' | grep -v -E '^(host|tests)/' | grep -v -x -E 'render/(output_file|progress|render_program)\.cc' | xargs grep -l -E "$system_header" || true)
if [[ -n "$outside" ]]; then
  echo "operating-system or audio headers outside host/:" >&2
  echo "$outside" >&2
  status=1
fi
# A host/ header that includes a system header carries it to its includers.
glue_headers=$(git ls-files 'host/*.h' | xargs grep -l -E "$system_header" | sed 's/.*/#include "&"/' || true)
for file in $(git ls-files 'host/*.cc'); do
  if ! grep -q -E "$system_header" "$file" && ! grep -q -F -x -f <(echo "$glue_headers") "$file"; then
    echo "$file: no operating-system or audio header; pure logic belongs in pc/ or speaker/" >&2
    status=1
  fi
done
exit $status
