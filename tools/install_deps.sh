#!/bin/bash
# Installs the Debian packages the build, the tests and the tools need, if any is missing.
#   --cross-aarch64: also the aarch64 cross compiler, the emulator that runs its tests and the tool
#   that unpacks the arm64 sysroot (tools/make_aarch64_sysroot.sh)
#   --cross-windows: also the mingw-w64 cross compiler for 64-bit Windows and Wine, which runs its
#   test programs
set -euo pipefail
packages=(
  cmake g++ make pkg-config ccache
  libxnnpack-dev libpthreadpool-dev libcpuinfo-dev
  libopencv-dev libgtest-dev
  python3-numpy python3-onnx python3-flatbuffers
  python3-venv python3-dev python3-setuptools python3-wheel python3-pytest python3-opencv python3-dask python3-distributed
  binutils
  libdlib19.1
  nlohmann-json3-dev libcli11-dev
  clang libclang-rt-14-dev valgrind
)
for option in "$@"; do
  case "$option" in
    --cross-aarch64) packages+=(g++-aarch64-linux-gnu qemu-user-static mmdebstrap) ;;
    --cross-windows) packages+=(g++-mingw-w64-x86-64 wine64) ;;
    *) echo "install_deps.sh: unknown option $option" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  # Compared as a string, not piped into grep -q: grep leaving early could break dpkg-query's pipe
  # and, under pipefail, count an installed package as missing.
  [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
