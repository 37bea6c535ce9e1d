#!/bin/bash
# Checks a Windows install made by `cmake --install BUILD --prefix PREFIX` from the mingw-w64 build:
#   tools/check_windows_install.sh PREFIX
# Each library is there as bin/<name>.dll with its import library lib/<name>.lib, its header and its
# CMake package; the DLLs import only Windows' own DLLs and export exactly their headers' functions;
# a consumer cross-built through find_package against PREFIX links both import libraries and runs
# under Wine.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
prefix="$(realpath "$1")"
objdump="${OBJDUMP:-x86_64-w64-mingw32-objdump}"
failed=0
fail() {
  echo "install check: $*" >&2
  failed=1
}

libraries=(facelandmarks facetracker)
for name in "${libraries[@]}"; do
  for file in "bin/$name.dll" "lib/$name.lib" "include/$name.h" "lib/cmake/$name/${name}Config.cmake" \
              "lib/pkgconfig/$name.pc"; do
    [[ -f "$prefix/$file" ]] || fail "$prefix/$file missing"
  done
done
((failed == 0)) || exit 1
bash "$repo/tools/check_windows_dlls.sh" "$prefix/bin/facelandmarks.dll" "$prefix/bin/facetracker.dll" ||
  fail "the DLLs' tables"

consumer="$(mktemp -d)"
trap 'rm -rf "$consumer"' EXIT
cat >"$consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(facelandmarks REQUIRED)
find_package(facetracker REQUIRED)
add_executable(consumer consumer.c)
target_link_libraries(consumer PRIVATE facelandmarks::facelandmarks facetracker::facetracker)
CMAKE
cat >"$consumer/consumer.c" <<'C'
#include <stdio.h>
#include "facelandmarks.h"
#include "facetracker.h"
int main(void) {
  FtOptions options;
  float record[FL_RECORD_WORDS];
  if (ft_options_default(&options) != FT_OK || options.struct_size != sizeof options) return 1;
  /* Refused before Init, without a network run. */
  if (getAllPoints3d(NULL, 1, 1, record) != -1) return 1;
  printf("consumer: %s\n", ft_status_message(FT_ERROR_BAD_STRIDE));
  return 0;
}
C
cmake -S "$consumer" -B "$consumer/build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/x86_64-w64-mingw32.cmake" \
  -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_PREFIX_PATH="$prefix" >"$consumer/configure.log" ||
  { cat "$consumer/configure.log"; exit 1; }
cmake --build "$consumer/build" >"$consumer/build.log" || { cat "$consumer/build.log"; exit 1; }
imports="$("$objdump" -p "$consumer/build/consumer.exe" | awk '/DLL Name:/ {print $3}')"
for name in "${libraries[@]}"; do
  [[ "$imports" == *"$name.dll"* ]] || fail "the consumer does not import $name.dll"
done
# Windows looks for a program's DLLs beside it first.
cp "$prefix/bin/"*.dll "$consumer/build/"
output="$(cd "$consumer/build" && "$repo/tools/wine_run.sh" consumer.exe)" || fail "the consumer does not run under Wine"
[[ "$output" == "consumer: frame stride_bytes is shorter than one row of pixels"* ]] || fail "the consumer printed '$output'"
((failed == 0)) || exit 1
echo "Windows install in $prefix: ${libraries[*]} checked"
