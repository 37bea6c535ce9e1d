#!/bin/bash
# The Windows stage of CI: cross-build both DLLs with mingw-w64, run the Windows checks under Wine
# (tests/windows: both C interfaces against the Linux build's, the DLLs' import and export tables,
# the example hosts), then install into out/windows and check the install.
#   tools/check_windows.sh [LINUX_BUILD]      (default build/, which the first stage of .ci/run made)
# Only what the checks need is built: the DLLs, the example host and two small test programs; on the
# Linux side the reference transcript program. Wine runs without a display, its prefix outside the
# clone (tools/wine_run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
reference="$(realpath "${1:-build}")"
bash tools/install_deps.sh --cross-windows
[[ -f "$reference/CMakeCache.txt" ]] || { echo "no Linux build in $reference" >&2; exit 1; }
cmake --build "$reference" -j"$(nproc)" --target interface_transcript facelandmarks facetracker fl_network_timing
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake -DFL_REFERENCE_BUILD="$reference"
cmake --build build-windows -j"$(nproc)"
ctest --test-dir build-windows --output-on-failure --no-tests=error -j"$(nproc)"
rm -rf out/windows
cmake --install build-windows --prefix "$PWD/out/windows"
bash tools/check_windows_install.sh out/windows
