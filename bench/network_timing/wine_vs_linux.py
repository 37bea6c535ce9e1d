#!/usr/bin/env python3
"""The networks' figures of the Windows build under Wine next to the Linux build's, in one run of the
machine: the two fl_network_timing programs run alternately, each pinned to the same core.

    wine_vs_linux.py --linux PROGRAM --windows PROGRAM.exe [--core N] [--rounds R] [--blocks B]

Ends with one name=value line per figure: <network>_ms_<level>_linux, ..._wine (medians over the
rounds) and <network>_<level>_wine_vs_linux (the median of each round's ratio).
"""
import argparse
import os
import statistics
import subprocess
import sys

WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "wine_run.sh")


def figures(command):
    finished = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if finished.returncode != 0:
        sys.exit("%s exited with %d:\n%s" % (" ".join(command), finished.returncode, finished.stderr))
    result = {}
    for line in finished.stdout.splitlines():
        name, _, value = line.strip().partition("=")
        if value:
            result[name] = float(value)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", required=True)
    parser.add_argument("--windows", required=True)
    parser.add_argument("--core", default="12")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--blocks", default="15")
    args = parser.parse_args()
    pin = ["taskset", "-c", args.core]
    linux, wine = [], []
    for _ in range(args.rounds):
        linux.append(figures(pin + [args.linux, args.blocks]))
        wine.append(figures(pin + [WINE_RUN, args.windows, args.blocks]))
    for name in sorted(set(linux[0]) & set(wine[0])):
        network, _, level = name.partition("_ms_")
        print("%s_linux=%.4f" % (name, statistics.median(r[name] for r in linux)))
        print("%s_wine=%.4f" % (name, statistics.median(r[name] for r in wine)))
        ratio = statistics.median(w[name] / l[name] for w, l in zip(wine, linux))
        print("%s_%s_wine_vs_linux=%.3f" % (network, level, ratio))


if __name__ == "__main__":
    main()
