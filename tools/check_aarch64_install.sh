#!/bin/bash
# Checks an aarch64 install made by `cmake --install BUILD --prefix PREFIX` from a cross build:
#   tools/check_aarch64_install.sh PREFIX [SYSROOT]
# Every library of ours is there as an aarch64 shared object with its pkg-config file and CMake
# package, both naming the aarch64 directories of PREFIX; a consumer cross-built through
# find_package against PREFIX links the libraries and runs under qemu.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
prefix="$(realpath "$1")"
sysroot="$(realpath "${2:-${XDG_CACHE_HOME:-$HOME/.cache}/facelandmarks/aarch64-sysroot}")"
libdir="$prefix/lib/aarch64-linux-gnu"
failed=0
fail() {
  echo "install check: $*" >&2
  failed=1
}

shopt -s nullglob
pcs=("$libdir"/pkgconfig/*.pc)
((${#pcs[@]})) || fail "no pkg-config file below $libdir/pkgconfig"
libraries=()
for pc in "${pcs[@]}"; do
  name="$(basename "$pc" .pc)"
  libraries+=("$name")
  so="$libdir/lib$name.so"
  if [[ ! -e "$so" ]]; then
    fail "$so missing"
    continue
  fi
  machine="$(readelf -h "$so" | awk -F: '/Machine:/ {gsub(/^ +/, "", $2); print $2}')"
  [[ "$machine" == "AArch64" ]] || fail "$so is built for '$machine'"
  bash "$repo/tools/check_library_needs.sh" --root "$sysroot" "$so" || fail "$so needs more than it may"
  for variable in libdir includedir; do
    value="$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --variable="$variable" "$name")"
    value="$(realpath -m "$value")"
    want="$libdir"
    [[ "$variable" == includedir ]] && want="$prefix/include"
    [[ "$value" == "$want" ]] || fail "$name.pc: $variable is $value, not $want"
  done
  [[ -f "$libdir/cmake/$name/${name}Config.cmake" ]] || fail "no CMake package $libdir/cmake/$name"
  headers=("$prefix/include/$name"*.h)
  ((${#headers[@]})) || fail "no header $prefix/include/$name*.h"
done
((failed == 0)) || exit 1

# A consumer of every package: configured with the same toolchain file, which searches packages
# below its roots only, so PREFIX becomes one of them.
consumer="$(mktemp -d)"
trap 'rm -rf "$consumer"' EXIT
{
  echo "cmake_minimum_required(VERSION 3.25)"
  echo "project(consumer C)"
  echo "add_executable(consumer consumer.c)"
  echo "target_link_options(consumer PRIVATE -Wl,--no-as-needed)"
  for name in "${libraries[@]}"; do
    echo "find_package($name REQUIRED)"
    echo "target_link_libraries(consumer PRIVATE $name::$name)"
    echo "get_target_property(location $name::$name LOCATION)"
    echo "message(STATUS \"imported $name \${location}\")"
  done
} >"$consumer/CMakeLists.txt"
{
  for name in "${libraries[@]}"; do
    for header in "$prefix/include/$name"*.h; do echo "#include \"$(basename "$header")\""; done
  done
  echo "int main(void) { return 0; }"
} >"$consumer/consumer.c"
cmake -S "$consumer" -B "$consumer/build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/aarch64-linux-gnu.cmake" \
  -DFL_AARCH64_SYSROOT="$sysroot" -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_RPATH="$libdir" >"$consumer/configure.log" || { cat "$consumer/configure.log"; exit 1; }
imported="$(grep -c '^-- imported ' "$consumer/configure.log" || true)"
((imported == ${#libraries[@]})) || fail "the consumer imported $imported of ${#libraries[@]} packages"
while read -r _ _ name location; do
  [[ "$location" == "$libdir/"* ]] || fail "$name imported from $location"
done < <(grep '^-- imported ' "$consumer/configure.log")
cmake --build "$consumer/build" >"$consumer/build.log" || { cat "$consumer/build.log"; exit 1; }
# The consumer names each library as a dependency, so the loader maps all of them.
needed="$(readelf -d "$consumer/build/consumer" | grep NEEDED)"
for name in "${libraries[@]}"; do
  [[ "$needed" == *"lib$name.so"* ]] || fail "the consumer does not link lib$name.so"
done
qemu-aarch64-static -L "$sysroot" "$consumer/build/consumer" || fail "the consumer does not run under qemu"
((failed == 0)) || exit 1
echo "aarch64 install in $prefix: ${libraries[*]} checked"
