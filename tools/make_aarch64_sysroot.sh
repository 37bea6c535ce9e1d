#!/bin/bash
# Makes the Debian arm64 tree the aarch64 cross build compiles and links against, and in which qemu
# runs the aarch64 programs:  tools/make_aarch64_sysroot.sh [DIR]
# (default: ${XDG_CACHE_HOME:-~/.cache}/facelandmarks/aarch64-sysroot, outside the checkout, so that
# every clone and CI run on this machine shares one tree)
#
# The arm64 -dev packages of XNNPACK, pthreadpool and OpenCV cannot be installed beside the amd64 ones,
# so the tree is unpacked apart with mmdebstrap from Debian's archive, through the Debian entries of
# this machine's own apt sources; the machine's package database is left untouched. Running it again
# does nothing once the tree was made by this same script; a tree cut off half-way is made anew.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
sysroot="$(realpath -m "${1:-${XDG_CACHE_HOME:-$HOME/.cache}/facelandmarks/aarch64-sysroot}")"
suite="bookworm"
# What the build finds for the target: compilers' runtime, the libraries we link, the header-only
# libraries the tools use (found through their CMake packages, which must be the tree's own).
packages="libc6-dev,libstdc++-12-dev,libgcc-12-dev,libxnnpack-dev,libpthreadpool-dev,libopencv-dev,libgtest-dev"
packages+=",nlohmann-json3-dev,libcli11-dev"
stamp="$sysroot/.fl-sysroot"
# The tree is made anew when this script changes (its package list or how it finishes the tree).
script_hash="$(sha256sum "${BASH_SOURCE[0]}")"
want="$suite $packages ${script_hash%% *}"

if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
  echo "aarch64 sysroot up to date: $sysroot"
  exit 0
fi

bash "$repo/tools/install_deps.sh" --cross-aarch64

# Only Debian's own archive: the deb822 stanzas and one-line entries of this machine's sources that
# point at a debian.org host (a machine with third-party sources keeps them out of the tree).
sources="$(mktemp)"
trap 'rm -f "$sources"' EXIT
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -f "$f" ]] || continue
  awk 'BEGIN { RS = ""; ORS = "\n\n" } /URIs:[^\n]*debian\.org/ && /Types:[^\n]*deb([ \t\n]|$)/' "$f" >>"$sources"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f "$f" ]] || continue
  awk '$1 == "deb" && /debian\.org/' "$f" >>"$sources"
done
if [[ ! -s "$sources" ]]; then
  echo "no Debian archive entry in this machine's apt sources" >&2
  exit 1
fi
# The one-line entries and the stanzas go in as separate files, which mmdebstrap accepts as mirrors.
mirrors=()
if grep -q '^Types:' "$sources"; then
  stanzas="$(mktemp --suffix=.sources)"
  awk 'BEGIN { RS = ""; ORS = "\n\n" } /(^|\n)Types:/' "$sources" >"$stanzas"
  mirrors+=("$stanzas")
fi
if grep -q '^deb ' "$sources"; then
  lines="$(mktemp --suffix=.list)"
  grep '^deb ' "$sources" >"$lines"
  mirrors+=("$lines")
fi
trap 'rm -f "$sources" ${stanzas:-} ${lines:-}' EXIT

partial="$sysroot.partial"
rm -rf "$partial" "$sysroot"
mkdir -p "$(dirname "$sysroot")"
# extract: the packages unpacked, no maintainer script run (none could run on amd64 anyway).
mmdebstrap --quiet --variant=extract --architectures=arm64 --include="$packages" \
  "$suite" "$partial" "${mirrors[@]}"

# update-alternatives, which would have made these, never ran: OpenCV's core library needs the BLAS
# and LAPACK names, which the packages ship only below a subdirectory of their own.
libdir="$partial/usr/lib/aarch64-linux-gnu"
for name in libblas.so.3 liblapack.so.3; do
  [[ -e "$libdir/$name" ]] && continue
  # Read whole, not cut off by head: under pipefail a reader that leaves early fails the script.
  mapfile -t found < <(cd "$libdir" && find . -mindepth 2 -path "*/${name}" -print | sort)
  target="${found[0]:-}"
  if [[ -z "$target" ]]; then
    echo "no ${name} in the sysroot below $libdir" >&2
    exit 1
  fi
  ln -sfn "${target#./}" "$libdir/$name"
  echo "linked ${name} -> ${target#./}"
done

# Links such as usr/lib/aarch64-linux-gnu/libm.so name absolute paths, which outside the tree would
# reach the machine's own files (or nothing): the linker gets them relative, inside the tree.
while IFS= read -r -d '' link; do
  target="$(readlink "$link")"
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$partial$target")" "$link"
done < <(find "$partial/lib" "$partial/usr/lib" -type l -lname '/*' -print0)

# qemu -L looks up every path in the tree first: its own device nodes and temporary directory would
# stand in for the machine's (a pseudo-terminal opened through them has no pts entry), so neither
# is kept.
rm -rf "$partial/dev" "$partial/tmp"

echo "$want" >"$partial/.fl-sysroot"
mv "$partial" "$sysroot"
echo "aarch64 sysroot ready: $sysroot"
