#!/usr/bin/env python3
"""Runs interface_transcript of a reference build and of the build under test on the same frames and
compares the two transcripts and the libraries' diagnostic lines (compare_transcripts.py).

    run_transcripts.py --photos DIR --work DIR [--crlf] [--env NAME=VALUE]...
        --reference PROGRAM LANDMARKS_LIBRARY TRACKER_LIBRARY
        --tested [EMULATOR...] PROGRAM LANDMARKS_LIBRARY TRACKER_LIBRARY

The frames are decoded here once (write_raw_frames.py), so the build under test needs no image
library. --crlf: the tested build's standard output is Windows' text mode (lines end in CR LF).
--env: set for both programs (FL_KERNEL_LEVEL=avx2 holds both to one kernel level).
"""
import argparse
import glob
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def run(command, work, name, frames, environment):
    transcript = name + ".txt"
    arguments = command + [transcript, "--photos"] + frames["photos"] + ["--sequence"] + frames["sequence"]
    with open(os.path.join(work, name + "_stdout.txt"), "wb") as stdout:
        finished = subprocess.run(arguments, cwd=work, stdout=stdout, stderr=subprocess.PIPE, env=environment)
    if finished.returncode != 0:
        sys.exit("%s exited with %d:\n%s" % (" ".join(command), finished.returncode,
                                              finished.stderr.decode(errors="replace")))
    return os.path.join(work, transcript), os.path.join(work, name + "_stdout.txt")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--photos", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--crlf", action="store_true")
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("--reference", nargs=3, required=True)
    parser.add_argument("--tested", nargs=argparse.REMAINDER, required=True)
    args = parser.parse_args()
    if len(args.tested) < 3:
        sys.exit("--tested needs PROGRAM LANDMARKS_LIBRARY TRACKER_LIBRARY")
    os.makedirs(args.work, exist_ok=True)
    subprocess.run([sys.executable, os.path.join(HERE, "write_raw_frames.py"), "--photos", args.photos,
                    "--out", args.work], check=True)
    # Relative names: the same arguments mean the same files to a Linux and a Windows program.
    frames = {kind: sorted(os.path.relpath(p, args.work) for p in glob.glob(os.path.join(args.work, kind, "*.bgra")))
              for kind in ("photos", "sequence")}
    environment = dict(os.environ)
    environment.update(item.split("=", 1) for item in args.env)
    reference = run([os.path.abspath(p) for p in args.reference], args.work, "reference", frames, environment)
    tested = run(args.tested, args.work, "tested", frames, environment)
    compare = [sys.executable, os.path.join(HERE, "compare_transcripts.py"), reference[0], tested[0],
               "--stdout", reference[1], tested[1]] + (["--crlf"] if args.crlf else [])
    return subprocess.run(compare).returncode


if __name__ == "__main__":
    sys.exit(main())
