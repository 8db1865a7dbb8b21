#!/usr/bin/env bash
# The Debian package, as ctest's package_* tests run it (packaging/CMakeLists.txt):
#   package_test.sh build CPACK CPACK_CONFIG   makes the package in SCRATCH
#   package_test.sh contents                   its files, its control fields, the README's install line
#   package_test.sh runs                       the unpacked programs play and render the unpacked demo
#   package_test.sh lintian                    lintian's verdict (skipped, 77, without lintian)
# The environment names what to expect: PACKAGE, VERSION, SOURCE_DIR,
# SCRATCH (a folder of the test's own), BUILT_BINARY and BUILT_RENDER (the build
# tree's sonolist and sonolist-render).
set -euo pipefail

: "${PACKAGE:?}" "${VERSION:?}" "${SOURCE_DIR:?}" "${SCRATCH:?}" "${BUILT_BINARY:?}" "${BUILT_RENDER:?}"
architecture=$(dpkg --print-architecture)
deb=$SCRATCH/${PACKAGE}_${VERSION}_${architecture}.deb
failures=0
# An audio driver that does not exist: the runs find no audio device.
no_audio_device=sonolist-none

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

the_package() {
  [[ -f $deb ]] && return
  echo "FAIL: no $deb; $SCRATCH holds: $(ls -A "$SCRATCH" 2>/dev/null | tr '\n' ' ')" >&2
  exit 1
}

build() {
  local cpack=$1 config=$2
  rm -rf "$SCRATCH"
  mkdir -p "$SCRATCH"
  "$cpack" --config "$config" -B "$SCRATCH"
  the_package
}

# The files a user is told about, with the modes they need; and, for every
# entry, what any package needs: owned by root, under /usr, no manual page
# left uncompressed, directories 0755.
check_listing() {
  local listing
  listing=$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}')
  echo "$listing"
  local -a wanted=(
    "-rwxr-xr-x ./usr/bin/sonolist"
    "-rwxr-xr-x ./usr/bin/sonolist-render"
    "-rw-r--r-- ./usr/share/man/man1/sonolist.1.gz"
    "-rw-r--r-- ./usr/share/man/man1/sonolist-render.1.gz"
    "-rw-r--r-- ./usr/share/doc/sonolist/README.md"
    "-rw-r--r-- ./usr/share/doc/sonolist/examples/demo.voc"
    "-rw-r--r-- ./usr/share/doc/sonolist/copyright"
    "-rw-r--r-- ./usr/share/doc/sonolist/changelog.gz"
  )
  local entry mode owner path
  for entry in "${wanted[@]}"; do
    grep -q -x -F -e "${entry%% *} root/root ${entry#* }" <<<"$listing" || fail "the package lacks $entry (root/root)"
  done
  while read -r mode owner path; do
    [[ $owner == root/root ]] || fail "$path is owned by $owner"
    [[ $path == ./usr/* || $path == ./ ]] || fail "$path is outside /usr"
    [[ $path =~ /man/man[1-9]/[^/]+\.[1-9]$ ]] && fail "$path is an uncompressed manual page"
    [[ $mode != d* || $mode == drwxr-xr-x ]] || fail "directory $path has mode $mode"
  done <<<"$listing"
}

# Package, Version and Architecture as built; Depends exactly what
# dpkg-shlibdeps finds the unpacked programs linked against; Recommends the
# package that holds the SDL library the program opens at its first sound.
check_control() {
  dpkg-deb -I "$deb"
  local field expected
  for field in Package Version Architecture; do
    case $field in
      Package) expected=$PACKAGE ;;
      Version) expected=$VERSION ;;
      Architecture) expected=$architecture ;;
    esac
    [[ $(dpkg-deb -f "$deb" "$field") == "$expected" ]] ||
      fail "$field is '$(dpkg-deb -f "$deb" "$field")', not '$expected'"
  done

  local work=$SCRATCH/shlibdeps
  rm -rf "$work"
  mkdir -p "$work/debian"
  dpkg-deb -x "$deb" "$work/root"
  printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$PACKAGE" "$PACKAGE" >"$work/debian/control"
  local found program
  local -a programs=()
  for program in "$work"/root/usr/bin/*; do programs+=(-e "root/usr/bin/${program##*/}"); done
  found=$(cd "$work" && dpkg-shlibdeps -O "${programs[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  [[ -n $found ]] || fail "dpkg-shlibdeps found nothing for the programs in usr/bin"
  [[ $(dpkg-deb -f "$deb" Depends) == "$found" ]] ||
    fail "Depends is '$(dpkg-deb -f "$deb" Depends)', where the programs' libraries give '$found'"

  local library owner
  library=$(grep -a -o -m1 -E 'libSDL2[-.0-9a-z]*\.so[.0-9]*' "$work/root/usr/bin/sonolist" | head -1)
  [[ -n $library ]] || fail "usr/bin/sonolist names no SDL2 library to open"
  owner=$(dpkg-query -S "*/$library" 2>/dev/null | head -1 | sed 's/:.*//')
  if [[ -z $owner ]]; then
    fail "no installed package holds $library, so what to recommend is unknown"
  else
    [[ $(dpkg-deb -f "$deb" Recommends) == "$owner" ]] ||
      fail "Recommends is '$(dpkg-deb -f "$deb" Recommends)', where $library comes with $owner"
    [[ $(dpkg-deb -f "$deb" Depends) != *"$owner"* ]] || fail "Depends names $owner"
  fi
}

# Each manual page carries the version in its heading and nothing left unfilled.
check_manual_page() {
  local page program
  for program in sonolist sonolist-render; do
    page=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/man/man1/$program.1.gz" | gzip -dc)
    [[ $(head -1 <<<"$page") == *"\"sonolist $VERSION\""* ]] ||
      fail "$program's manual page heading '$(head -1 <<<"$page")' does not name sonolist $VERSION"
    if grep -n -E '@[A-Za-z_]+@' <<<"$page"; then fail "$program's manual page has unfilled @NAME@s"; fi
  done
}

# The README's install command names the file that the package build writes.
check_readme() {
  local lines
  lines=$(grep -o -E 'apt install \./build/release/[^ ]+\.deb' "$SOURCE_DIR/README.md" || true)
  if [[ $(grep -c . <<<"$lines") -ne 1 ]]; then
    fail "README.md has not exactly one 'apt install ./build/release/....deb': '$lines'"
  elif [[ $(basename "${lines#apt install }") != "$(basename "$deb")" ]]; then
    fail "README.md installs ${lines#apt install }, the package is $(basename "$deb")"
  fi
}

contents() {
  the_package
  check_listing
  check_control
  check_manual_page
  check_readme
}

# The unpacked program on the unpacked demo, with no audio device: exit 0,
# the same report as the build tree's program on the demo in the source tree,
# and the one note on standard error.
runs() {
  the_package
  local root=$SCRATCH/root
  rm -rf "$root"
  dpkg-deb -x "$deb" "$root"
  local demo=$root/usr/share/doc/sonolist/examples/demo.voc
  cmp "$demo" "$SOURCE_DIR/examples/demo.voc" || fail "the packaged demo is not examples/demo.voc"

  play() {
    local name=$1 binary=$2 file=$3 code=0
    SDL_AUDIODRIVER=$no_audio_device timeout 60 "$binary" "$file" </dev/null \
      >"$SCRATCH/$name.out" 2>"$SCRATCH/$name.err" || code=$?
    echo "$code" >"$SCRATCH/$name.code"
  }
  play unpacked "$root/usr/bin/sonolist" "$demo" &
  play built "$BUILT_BINARY" "$SOURCE_DIR/examples/demo.voc" &
  wait

  echo "unpacked program: exit $(cat "$SCRATCH/unpacked.code"), standard error:"
  cat "$SCRATCH/unpacked.err"
  echo "standard output:"
  tr -d '\r' <"$SCRATCH/unpacked.out" | cut -c1-80
  [[ $(cat "$SCRATCH/unpacked.code") == 0 ]] || fail "the unpacked program exited $(cat "$SCRATCH/unpacked.code")"
  [[ $(cat "$SCRATCH/built.code") == 0 ]] || fail "the built program exited $(cat "$SCRATCH/built.code")"
  [[ -s $SCRATCH/built.out ]] || fail "the built program wrote no report"
  cmp "$SCRATCH/unpacked.out" "$SCRATCH/built.out" ||
    fail "the unpacked program's report differs from the built program's"
  local note='^sonolist: no audio device \(.+\), playing on without sound$'
  [[ $(wc -l <"$SCRATCH/unpacked.err") -eq 1 ]] && grep -q -E "$note" "$SCRATCH/unpacked.err" ||
    fail "standard error is not the one line of the missing device"

  # The unpacked sonolist-render writes the same WAV of the demo as the build
  # tree's, with nothing on standard error when that is not a terminal.
  local code=0
  "$root/usr/bin/sonolist-render" "$demo" "$SCRATCH/unpacked.wav" </dev/null 2>"$SCRATCH/render.err" || code=$?
  "$BUILT_RENDER" "$SOURCE_DIR/examples/demo.voc" "$SCRATCH/built.wav" </dev/null
  echo "unpacked sonolist-render: exit $code, $(stat -c %s "$SCRATCH/unpacked.wav" 2>/dev/null) bytes"
  [[ $code == 0 ]] || fail "the unpacked sonolist-render exited $code: $(cat "$SCRATCH/render.err")"
  cmp "$SCRATCH/unpacked.wav" "$SCRATCH/built.wav" ||
    fail "the unpacked sonolist-render's WAV differs from the built one's"
  [[ $(head -c 4 "$SCRATCH/unpacked.wav") == RIFF ]] || fail "the unpacked render is not a RIFF file"
}

run_lintian() {
  the_package
  if ! command -v lintian >/dev/null; then
    echo "lintian is not installed (scripts/packages-test.txt names it)"
    exit 77
  fi
  # Every tag shown; an error or a warning fails.
  lintian --info --display-info --pedantic --fail-on error,warning "$deb" ||
    fail "lintian reports errors or warnings"
}

case ${1:-} in
  build) build "$2" "$3" ;;
  contents) contents ;;
  runs) runs ;;
  lintian) run_lintian ;;
  *)
    echo "usage: $0 build CPACK CPACK_CONFIG | contents | runs | lintian" >&2
    exit 2
    ;;
esac
if ((failures > 0)); then
  echo "$failures failed checks" >&2
  exit 1
fi
