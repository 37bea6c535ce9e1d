#!/bin/bash
# Builds the consumers of an install made by `cmake --install BUILD --prefix PREFIX` the way
# README.md's section "Building against the install" tells a user to, and runs them on a photo:
#   tools/check_install.sh PREFIX [PHOTO]
# examples/linked_host.c is compiled once with the flags pkg-config gives for both libraries and
# once as the CMake project examples/cmake_consumer (find_package with CMAKE_PREFIX_PATH). Each
# program must run without LD_LIBRARY_PATH, take both libraries from PREFIX, need no OpenCV of its
# own and find the face with the exports and with the tracker. PHOTO (default: the shared 5.jpg)
# is turned into a PPM with Debian's python3-opencv.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
[[ $# -ge 1 && $# -le 2 ]] || { echo "usage: $0 PREFIX [PHOTO]" >&2; exit 2; }
prefix="$(realpath "$1")"
photo="${2:-$repo/../shared/photos/5.jpg}"
failed=0
fail() {
  echo "install check: $*" >&2
  failed=1
}

pc="$(find "$prefix/lib" -path '*/pkgconfig/facetracker.pc' -print -quit 2>/dev/null || true)"
[[ -n "$pc" ]] || { echo "install check: no facetracker.pc below $prefix/lib" >&2; exit 1; }
libdir="$(dirname "$(dirname "$pc")")"
for library in "$libdir"/libfacelandmarks.so "$libdir"/libfacetracker.so; do
  bash "$repo/tools/check_library_needs.sh" "$library" || fail "$library needs more than it may"
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 -c 'import sys, cv2; image = cv2.imread(sys.argv[1]); sys.exit(image is None or not cv2.imwrite(sys.argv[2], image))' \
  "$photo" "$work/photo.ppm" || { echo "install check: cannot make a PPM of $photo" >&2; exit 1; }

# Runs one consumer as a user would: nothing set for the loader. Both libraries must come from
# PREFIX (not from a copy elsewhere on the machine), and both must find the face.
check_program() {
  local what="$1" program="$2"
  local needed resolved
  needed="$(readelf -d "$program" | grep NEEDED || true)"
  for name in facelandmarks facetracker; do
    [[ "$needed" == *"lib$name.so"* ]] || fail "$what: does not link lib$name.so"
    resolved="$(env -u LD_LIBRARY_PATH ldd "$program" | awk -v lib="lib$name.so" 'index($1, lib) == 1 {print ($3 == "not" ? "not found" : $3)}')"
    [[ -n "$resolved" && "$(realpath -m "$resolved")" == "$libdir/"* ]] ||
      fail "$what: lib$name.so resolves to '${resolved:-nothing}', not to $libdir"
  done
  [[ "$needed" != *libopencv* ]] || fail "$what: links OpenCV itself"
  local report status=0
  report="$(env -u LD_LIBRARY_PATH "$program" "$work/photo.ppm" 2>&1 >/dev/null)" || status=$?
  ((status == 0)) || fail "$what: exit status $status: $report"
  [[ "$report" == *"facelandmarks: face score"* ]] || fail "$what: the exports found no face: $report"
  [[ "$report" == *"facetracker: face id 1,"* ]] || fail "$what: the tracker found no face: $report"
  echo "$what: $report" | sed 's/^/install check: /'
}

# pkg-config, with PKG_CONFIG_PATH absolute (the rpath in the flags is taken from it).
flags="$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs facelandmarks facetracker)"
# shellcheck disable=SC2086  # the flags are words
"${CC:-cc}" -o "$work/linked_host" "$repo/examples/linked_host.c" $flags
check_program "pkg-config" "$work/linked_host"

# A CMake project with find_package; the build tree's rpath comes from CMake.
cmake -S "$repo/examples/cmake_consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/cmake" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
check_program "find_package" "$work/cmake/linked_host"

((failed == 0)) || exit 1
echo "install in $prefix: the pkg-config and the find_package consumer run and find the face"
