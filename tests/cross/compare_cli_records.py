#!/usr/bin/env python3
"""Runs two builds of facelandmarks_cli on the same photos and compares their JSON records.

    compare_cli_records.py --reference CLI --photos DIR [--photos DIR]... --work DIR -- COMMAND...

COMMAND (with its emulator in front, if any) is the build under test, CLI the build it is held to
(another processor's, or the same processor's with other kernels). Both run on every photo twice:
upright, where every face is found with a high score, and as the file is, where the networks see the
face upside down and some scores lie near the threshold, so a different decision would show.
The two records of a frame must agree: the same faces (count, result, every flag and text), face
squares within 1 pixel, points, group points and scores within 0.001; other numbers within 0.001
of their size. The time a call took is not compared. Prints the largest differences found.
"""
import argparse
import glob
import json
import math
import os
import shutil
import subprocess
import sys

TOLERANCES = {"faceRect": 1.0, "points": 0.001, "groups": 0.001, "score": 0.001}
IGNORED = {"timeMs"}


def run(command, photos, out_dir, upright):
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(os.path.dirname(out_dir), exist_ok=True)
    arguments = command + ["--engine", "exports", "--no-overlay", "--out", out_dir]
    arguments += (["--upright"] if upright else []) + photos
    finished = subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if finished.returncode != 0:
        sys.exit("%s exited with %d:\n%s" % (" ".join(command), finished.returncode, finished.stderr))
    records = {}
    for path in sorted(glob.glob(os.path.join(out_dir, "*.json"))):
        with open(path) as f:
            records[os.path.basename(path)] = json.load(f)
    return records


def compare(where, reference, tested, label, worst, failures):
    """Walks both values alike; `label` names the nearest key with a tolerance of its own ("other":
    relative tolerance); the largest difference per label goes into `worst`."""
    if isinstance(reference, dict) and isinstance(tested, dict):
        if sorted(reference) != sorted(tested):
            failures.append("%s: keys %s against %s" % (where, sorted(tested), sorted(reference)))
            return
        for key in reference:
            if key not in IGNORED:
                compare("%s.%s" % (where, key), reference[key], tested[key], key if key in TOLERANCES else label,
                        worst, failures)
    elif isinstance(reference, list) and isinstance(tested, list):
        if len(reference) != len(tested):
            failures.append("%s: %d entries against %d" % (where, len(tested), len(reference)))
            return
        for index, (a, b) in enumerate(zip(reference, tested)):
            compare("%s[%d]" % (where, index), a, b, label, worst, failures)
    elif (isinstance(reference, (int, float)) and isinstance(tested, (int, float)) and
          not isinstance(reference, bool) and not isinstance(tested, bool)):
        allowed = TOLERANCES[label] if label in TOLERANCES else 0.001 * max(1.0, abs(reference))
        difference = abs(reference - tested)
        worst[label] = max(worst.get(label, 0.0), difference)
        if not difference <= allowed or math.isnan(difference):
            failures.append("%s: %r against %r" % (where, tested, reference))
    elif reference != tested or type(reference) != type(tested):
        failures.append("%s: %r against %r" % (where, tested, reference))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reference", required=True)
    parser.add_argument("--photos", required=True, action="append")
    parser.add_argument("--work", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    photos = sorted(path for folder in options.photos for path in glob.glob(os.path.join(folder, "*.jpg")))
    if not photos or not command:
        sys.exit("no photos in %s or no command to test" % ", ".join(options.photos))

    failures = []
    worst = {}
    frames = faces = 0
    for upright in (True, False):
        form = "upright" if upright else "as-is"
        reference = run([options.reference], photos, os.path.join(options.work, form, "reference"), upright)
        tested = run(command, photos, os.path.join(options.work, form, "tested"), upright)
        if sorted(reference) != sorted(tested) or len(reference) != len(photos):
            failures.append("%s: records %s against %s" % (form, sorted(tested), sorted(reference)))
        for name in sorted(set(reference) & set(tested)):
            frames += 1
            faces += len(reference[name].get("faces") or [])
            compare("%s/%s" % (form, name), reference[name], tested[name], "other", worst, failures)

    print("%d frames compared, %d faces in the reference" % (frames, faces))
    print("largest differences: " + ", ".join("%s %.3g" % item for item in sorted(worst.items())))
    for failure in failures[:40]:
        print("MISMATCH " + failure)
    if len(failures) > 40:
        print("... and %d more" % (len(failures) - 40))
    return 1 if failures or frames == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
