#!/bin/bash
# Fails when a shared library needs, directly or through what it loads, a library outside the set a
# host may be asked to carry: the C and C++ runtime, and XNNPACK with pthreadpool and cpuinfo.
#   tools/check_library_needs.sh [--root DIR] [--also NAME]... [--without-xnnpack] LIBRARY...
# --root: the tree the needed libraries are looked up in (a cross build's sysroot; default /).
# --also: one more allowed library, by the start of its name (a sanitizer's runtime), whose own
# needs are not followed.
# --without-xnnpack: XNNPACK's libraries are not allowed either (a build without XNNPACK).
# Reads the ELF dynamic sections with readelf, so it checks a foreign architecture's libraries too.
set -euo pipefail
root=/
also=()
xnnpack=1
while (($#)); do
  case "$1" in
    --root) root="$2"; shift 2 ;;
    --also) also+=("$2"); shift 2 ;;
    --without-xnnpack) xnnpack=0; shift ;;
    *) break ;;
  esac
done
(($#)) || { echo "usage: $0 [--root DIR] [--also NAME]... [--without-xnnpack] LIBRARY..." >&2; exit 2; }

# The C library and its loader: allowed, and what they need is the system's own.
c_runtime() {
  case "$1" in
    libc.so.* | libm.so.* | libpthread.so.* | libdl.so.* | librt.so.* | ld-linux*.so.* | ld64.so.*) return 0 ;;
  esac
  return 1
}

allowed() {
  c_runtime "$1" && return 0
  case "$1" in
    libstdc++.so.* | libgcc_s.so.*) return 0 ;;
    libXNNPACK.so* | libpthreadpool.so* | libcpuinfo.so*) ((xnnpack)) && return 0 ;;
  esac
  local name
  for name in "${also[@]}"; do [[ "$1" == "$name"* ]] && return 0; done
  return 1
}

machine() { readelf -h "$1" 2>/dev/null | awk -F: '/Machine:/ {gsub(/^ +/, "", $2); print $2}'; }
needs() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

# The file the loader would map for `name` next to `from`: the same directory first, then the
# tree's library directories; only a file of the same machine counts.
resolve() {
  local name="$1" from="$2" want dir
  want="$(machine "$from")"
  for dir in "$(dirname "$from")" "$root"/lib/*-linux-gnu "$root"/usr/lib/*-linux-gnu "$root"/lib64 "$root"/lib \
    "$root"/usr/lib64 "$root"/usr/lib; do
    if [[ -e "$dir/$name" && "$(machine "$dir/$name")" == "$want" ]]; then
      echo "$dir/$name"
      return
    fi
  done
}

failed=0
for library in "$@"; do
  [[ -e "$library" ]] || { echo "library needs: $library missing" >&2; failed=1; continue; }
  declare -A seen=()
  queue=("$(realpath "$library")")
  while ((${#queue[@]})); do
    file="${queue[0]}"
    queue=("${queue[@]:1}")
    [[ -n "${seen[$file]:-}" ]] && continue
    seen[$file]=1
    for name in $(needs "$file"); do
      if ! allowed "$name"; then
        echo "library needs: $(basename "$library") needs $name (through $(basename "$file"))" >&2
        failed=1
        continue
      fi
      c_runtime "$name" && continue
      for extra in "${also[@]}"; do [[ "$name" == "$extra"* ]] && continue 2; done
      found="$(resolve "$name" "$file")"
      if [[ -z "$found" ]]; then
        echo "library needs: $name, needed by $(basename "$file"), not found below $root" >&2
        failed=1
      else
        queue+=("$found")
      fi
    done
  done
  unset seen
  if ((!failed)); then
    if ((xnnpack)); then
      echo "$(basename "$library"): needs only the C and C++ runtime and XNNPACK's libraries"
    else
      echo "$(basename "$library"): needs only the C and C++ runtime"
    fi
  fi
done
exit "$failed"
