#!/usr/bin/env bash
# Installs the Debian packages of the named lists that are missing: with
# apt-get when run as root, and without recommends, so the lists name every
# package used; otherwise it names them and stops.
# Usage: scripts/setup.sh [--log FILE] [build] [test]   (both lists by default)
#   --log FILE: one line naming the packages it installs, apt's output into
#               FILE, shown only when the install fails
#   build: scripts/packages-build.txt, to build sonolist and play a file
#   test:  scripts/packages-test.txt, what the tests and the package need on top
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
log=
if [[ ${1:-} == --log ]]; then
  log=$2
  shift 2
fi
lists=("$@")
((${#lists[@]} > 0)) || lists=(build test)

missing=()
for list in "${lists[@]}"; do
  file=$here/packages-$list.txt
  [[ -f $file ]] || { echo "$0: no package list $file" >&2; exit 2; }
  while read -r package _; do
    [[ -z "$package" || "$package" == \#* ]] && continue
    # A node that brings its own npm provides it without Debian's package.
    [[ $package == npm ]] && command -v npm >/dev/null && continue
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done <"$file"
done

if ((${#missing[@]} == 0)); then
  exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
install() {
  apt-get install -y --no-install-recommends "${missing[@]}" </dev/null ||
    { apt-get update -q </dev/null && apt-get install -y --no-install-recommends "${missing[@]}" </dev/null; }
}
if [[ -z $log ]]; then
  install
  exit 0
fi
mkdir -p "$(dirname "$log")"
echo "installing ${missing[*]} (apt's output in $log) ..." >&2
if ! install >"$log" 2>&1; then
  cat "$log" >&2
  echo "$0: the install failed; apt's output is above and in $log" >&2
  exit 1
fi
