#!/usr/bin/env bash
# Checks the layering that the compiler cannot. The arrows between the
# libraries are checked by the build: each library exposes only its own
# headers, so an include across a missing arrow does not compile. This check
# keeps the build's word honest, by folder only:
#   - every quoted include names its header from the source root
#     ("pc/emulated_pc.h"), never "../" nor a bare sibling, since a quoted
#     include is looked up beside the including file first and would cross
#     any arrow that way;
#   - operating-system, threading, ABI and audio-library headers appear only
#     in host/ (the Linux glue), web/ (the browser's) and tests/;
#   - every source file in host/ uses one (itself or through a host/ header),
#     so host/ holds nothing but glue.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
status=0
complain() {
  echo "$1" >&2
  status=1
}

folders=$(git ls-files '*.cc' '*.h' | cut -d/ -f1 | sort -u | paste -sd'|')
relative=$(git ls-files '*.cc' '*.h' | xargs grep -n -E '^\s*#\s*include\s*"' |
  grep -v -E "#\s*include\s*\"($folders)/[^\"]+\"" || true)
[[ -z "$relative" ]] ||
  complain "includes that do not name their header from the source root:"$'\n'"$relative"

system_header='#\s*include\s*<((unistd|fcntl|poll|signal|termios|dlfcn|dirent|pthread|time|sched|pty|spawn|cxxabi)\.h|(sys|linux|SDL2|emscripten)/[^>]*|thread|mutex|shared_mutex|condition_variable|future|semaphore|latch|barrier|stop_token|csignal)>'
outside=$(git ls-files '*.cc' '*.h' | grep -v -E '^(host|web|tests)/' | xargs grep -n -E "$system_header" || true)
[[ -z "$outside" ]] ||
  complain "operating-system, threading, ABI or audio headers outside host/, web/ and tests/:"$'\n'"$outside"

# A host/ header that includes a system header carries it to its includers.
glue_headers=$(git ls-files 'host/*.h' | xargs grep -l -E "$system_header" | sed 's/.*/#include "&"/' || true)
for file in $(git ls-files 'host/*.cc'); do
  if ! grep -q -E "$system_header" "$file" && ! grep -q -F -x -f <(echo "$glue_headers") "$file"; then
    complain "$file: no operating-system or audio header; pure logic belongs in pc/ or speaker/"
  fi
done
exit $status
