#!/bin/bash
# Vector moves to and from the stack in each hand kernel of a build, per instruction-set level:
# a kernel whose blocking does not fit the level's registers shows hundreds of them. What remains
# in a good build is the depthwise + 1x1 kernel's row of depthwise results (written once, read
# by the broadcasts; by design), the residual-block kernel's chunk of depthwise results (the same), and
# the direct depthwise kernel's taps, gathered once per channel block.
# Known: the AVX2 image kernel (imageGroup) at a fixed stride keeps the input broadcasts that neighbouring taps
# share, more than sixteen registers hold (about 180 moves); forcing a broadcast per tap instead
# measured slower, so it stays until the kernel walks each input column once.
#   tools/kernel_stack_traffic.sh [BUILD_DIR]     (default: build)
set -euo pipefail
build=${1:-build}
objects=$(find "$build/runtime/kernels" -path '*fl_kernels_*' -name '*.o' | sort)
if [ -z "$objects" ]; then
  echo "no kernel objects under $build/runtime/kernels (not an x86 build?)" >&2
  exit 1
fi
printf '%8s %8s  %s\n' instrs stack function
for object in $objects; do
  objdump -d --no-show-raw-insn -C "$object" |
    awk '/^[0-9a-f]+ <.*>:$/ { name = substr($0, index($0, "<") + 1); sub(/>:$/, "", name) }
         /\t/ { count[name]++; if ($0 ~ /(rsp|rbp)/ && $0 ~ /[xyz]mm/) stack[name]++ }
         END { for (n in count) if (count[n] > 100) printf "%8d %8d  %s\n", count[n], stack[n], substr(n, 1, 120) }' |
    sort -k3
done
