#!/usr/bin/env python3
"""Runs two builds of facelandmarks_cli on the same photos and compares their JSON records.

    compare_cli_records.py --reference CLI --photos DIR --work DIR -- COMMAND...

COMMAND (with its emulator in front, if any) is the build under test. Both run on every photo twice:
upright, where every face is found with a high score, and as the file is, where the networks see the
face upside down and some scores are near the threshold, so a difference in the decision would show.
Each pair of records must agree: the same result and face decision, face squares within 1 pixel,
every point and group point and the score within 0.001. Prints the largest differences found.
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys

SQUARE_TOLERANCE = 1
POINT_TOLERANCE = 0.001
SCORE_TOLERANCE = 0.001


def run(command, photos, out_dir, upright):
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(os.path.dirname(out_dir), exist_ok=True)
    arguments = command + ["--no-overlay", "--out", out_dir] + (["--upright"] if upright else []) + photos
    finished = subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if finished.returncode != 0:
        sys.exit("%s exited with %d:\n%s" % (" ".join(command), finished.returncode, finished.stderr))
    records = {}
    for path in sorted(glob.glob(os.path.join(out_dir, "*.json"))):
        with open(path) as f:
            records[os.path.basename(path)] = json.load(f)
    return records


def point_lists(record):
    yield "points", record.get("points", [])
    for name, points in sorted(record.get("groups", {}).items()):
        yield name, points


def compare(name, reference, tested, worst, failures):
    for key in ("result", "face", "form", "width", "height"):
        if reference.get(key) != tested.get(key):
            failures.append("%s: %s %r against %r" % (name, key, tested.get(key), reference.get(key)))
    if not reference.get("face") or not tested.get("face"):
        return
    for a, b in zip(reference["faceRect"], tested["faceRect"]):
        worst["square"] = max(worst["square"], abs(a - b))
    if len(reference["faceRect"]) != 4 or len(tested["faceRect"]) != 4:
        failures.append("%s: faceRect %r against %r" % (name, tested["faceRect"], reference["faceRect"]))
    elif any(abs(a - b) > SQUARE_TOLERANCE for a, b in zip(reference["faceRect"], tested["faceRect"])):
        failures.append("%s: faceRect %r against %r" % (name, tested["faceRect"], reference["faceRect"]))
    score = abs(reference["score"] - tested["score"])
    worst["score"] = max(worst["score"], score)
    if score > SCORE_TOLERANCE:
        failures.append("%s: score %r against %r" % (name, tested["score"], reference["score"]))
    tested_lists = dict(point_lists(tested))
    for group, points in point_lists(reference):
        other = tested_lists.get(group)
        if other is None or len(other) != len(points):
            failures.append("%s: %s has %s points against %d" % (name, group, "no" if other is None else len(other),
                                                                  len(points)))
            continue
        for index, (p, q) in enumerate(zip(points, other)):
            difference = max(abs(a - b) for a, b in zip(p, q))
            worst["point"] = max(worst["point"], difference)
            if difference > POINT_TOLERANCE:
                failures.append("%s: %s[%d] %r against %r" % (name, group, index, q, p))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reference", required=True)
    parser.add_argument("--photos", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    photos = sorted(glob.glob(os.path.join(options.photos, "*.jpg")))
    if not photos or not command:
        sys.exit("no photos in %s or no command to test" % options.photos)

    failures = []
    worst = {"square": 0, "point": 0.0, "score": 0.0}
    frames = faces = 0
    for upright in (True, False):
        form = "upright" if upright else "as-is"
        reference = run([options.reference], photos, os.path.join(options.work, form, "reference"), upright)
        tested = run(command, photos, os.path.join(options.work, form, "tested"), upright)
        if sorted(reference) != sorted(tested) or len(reference) != len(photos):
            failures.append("%s: records %s against %s" % (form, sorted(tested), sorted(reference)))
        for name in sorted(set(reference) & set(tested)):
            frames += 1
            faces += bool(reference[name].get("face"))
            compare("%s/%s" % (form, name), reference[name], tested[name], worst, failures)

    print("%d frames compared, %d with a face in the reference" % (frames, faces))
    print("largest differences: square %d px, point %.3g px, score %.3g" % (worst["square"], worst["point"],
                                                                            worst["score"]))
    for failure in failures[:40]:
        print("MISMATCH " + failure)
    if len(failures) > 40:
        print("... and %d more" % (len(failures) - 40))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
