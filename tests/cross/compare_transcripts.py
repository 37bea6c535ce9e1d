#!/usr/bin/env python3
"""Compares what two builds of tests/cross/interface_transcript.c wrote, line by line, and the
libraries' diagnostic lines that each run left on standard output.

    compare_transcripts.py REFERENCE TESTED [--stdout REFERENCE_OUT TESTED_OUT [--crlf]]

Statuses, results that are counts or codes, error texts, region tables, the tracker's face counts
and ids must be equal. The exports' points and scores must agree within 0.001 (pixels, or the
normalised unit), face squares within 1 pixel; the tracker's points and crops within a tenth of a
pixel, its scores within 0.01, its pose angles within half a degree, its pose matrices within 1%,
its metric points within 0.1 cm (RULES says why). With --crlf every line of TESTED_OUT must end in
CR LF (Windows' text-mode standard output) and none may hold another CR.
Prints the largest difference of each kind; exit status 1 on any disagreement.
"""
import math
import re
import sys

# (pattern on the line's label, kind, tolerance; None: 0.001 of the value's size); the first that
# matches decides. The tracker's faces over a sequence get wider bounds than the exports' records:
# it makes each frame's crop from the previous frame's points, so the last bits in which two C
# libraries' sin, cos and exp differ grow, frame after frame, into hundredths of a pixel (as do the
# last bits in which two kernel levels of one Linux build differ); a tenth of a pixel still tells a
# wrong crop or point.
RULES = [
    (re.compile(r"^sequence \d+ face \d+ (points|crop)$"), "tracker points", 0.1),
    (re.compile(r"^sequence \d+ face \d+ score$"), "tracker score", 0.01),
    (re.compile(r"^sequence \d+ face \d+ pose angles$"), "tracker angles", 0.5),
    (re.compile(r"^sequence \d+ face \d+ pose matrix$"), "tracker pose", "relative 0.01"),
    (re.compile(r"^sequence \d+ face \d+ metric_points$"), "tracker metric points", 0.1),
    (re.compile(r"faceRect"), "face square", 1.0),
    (re.compile(r"pose (matrix|angles)|metric_points$"), "pose", None),
    (re.compile(r"\.points$|face \d+ (points|crop)$"), "points", 0.001),
    (re.compile(r"\.score$|face \d+ score$|getNomalizedPoints3d\.result$"), "score", 0.001),
    (re.compile(r"^$"), "points", 0.001),  # a diagnostic line: x, y, z of a point
]


def number(token):
    try:
        return float(token)
    except ValueError:
        return None


def split_label(line):
    """The words up to the last one that is not a number, and the numbers after it; a quoted text
    stays in the label."""
    if '"' in line:
        return line, []
    words = line.split()
    index = len(words)
    while index > 0 and number(words[index - 1]) is not None:
        index -= 1
    return " ".join(words[:index]), words[index:]


def close(reference, tested, tolerance):
    if math.isnan(reference) or math.isnan(tested):
        return math.isnan(reference) and math.isnan(tested)
    if math.isinf(reference) or math.isinf(tested):
        return reference == tested
    if tolerance is None:
        allowed = 0.001 * max(1.0, abs(reference))
    elif isinstance(tolerance, str):
        allowed = float(tolerance.split()[1]) * max(1.0, abs(reference))
    else:
        allowed = tolerance
    return abs(reference - tested) <= allowed


def compare_lines(where, reference_lines, tested_lines, worst, failures):
    if len(reference_lines) != len(tested_lines):
        failures.append("%s: %d lines against %d" % (where, len(tested_lines), len(reference_lines)))
    for number_, (a, b) in enumerate(zip(reference_lines, tested_lines), 1):
        label_a, values_a = split_label(a)
        label_b, values_b = split_label(b)
        if label_a != label_b or len(values_a) != len(values_b):
            failures.append("%s:%d: %r against %r" % (where, number_, b[:160], a[:160]))
            continue
        rule = next(((kind, tolerance) for pattern, kind, tolerance in RULES if pattern.search(label_a)), None)
        for x, y in zip(values_a, values_b):
            if x == y:
                continue
            if rule is None:
                failures.append("%s:%d: %s: %s against %s" % (where, number_, label_a, y, x))
                break
            kind, tolerance = rule
            u, v = float(x), float(y)
            if not close(u, v, tolerance):
                failures.append("%s:%d: %s: %s against %s" % (where, number_, label_a, y, x))
                break
            if not (math.isnan(u) or math.isinf(u)):
                worst[kind] = max(worst.get(kind, 0.0), abs(u - v))


def diagnostic_lines(reference_path, tested_path, crlf, worst, failures):
    with open(reference_path, "rb") as f:
        reference = f.read().decode()
    with open(tested_path, "rb") as f:
        tested = f.read().decode()
    if crlf:
        bare = len(re.findall(r"(?<!\r)\n", tested))
        stray = len(re.findall(r"\r(?!\n)", tested))
        if bare or stray or not tested.endswith("\r\n"):
            failures.append("%s: %d line(s) without CR LF, %d stray CR" % (tested_path, bare, stray))
        tested = tested.replace("\r\n", "\n")
    as_lines = lambda text: [re.sub(r"[(),]", " ", line) for line in text.split("\n")]
    compare_lines(tested_path, as_lines(reference), as_lines(tested), worst, failures)


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    with open(argv[0]) as f:
        reference = f.read().splitlines()
    with open(argv[1]) as f:
        tested = f.read().splitlines()
    worst, failures = {}, []
    compare_lines(argv[1], reference, tested, worst, failures)
    if len(argv) >= 4 and argv[2] == "--stdout":
        stdout_worst = {}
        diagnostic_lines(argv[3], argv[4], "--crlf" in argv[5:], stdout_worst, failures)
        worst.update({"diagnostic " + kind: value for kind, value in stdout_worst.items()})
    for kind in sorted(worst):
        print("largest %s difference: %.6g" % (kind, worst[kind]))
    print("%d transcript lines, %d disagreement(s)" % (len(reference), len(failures)))
    for failure in failures[:40]:
        print("  " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
