#!/usr/bin/env python3
"""Cut one file out of the face-mesh npm package when the model directory lacks it.

The package packs several files into one data file; its loader script lists the byte
range of each (the face-mesh network is [0, 2495952), the canonical face model
[3737848, 3757224)). The package is fetched once per work directory.
"""
import argparse
import glob
import hashlib
import os
import subprocess
import sys
import tarfile

PACKED_NAME = "face_mesh_solution_packed_assets.data"


def package_archive(package, work):
    name = package.lstrip("@").replace("/", "-").replace("@", "-") + ".tgz"
    path = os.path.join(work, name)
    if not os.path.exists(path):
        packed = subprocess.run(["npm", "pack", package, "--silent"], cwd=work,
                                check=True, capture_output=True, text=True).stdout.strip().splitlines()[-1]
        path = os.path.join(work, packed)
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--package", required=True)
    parser.add_argument("--start", type=int, required=True)
    parser.add_argument("--end", type=int, required=True)
    parser.add_argument("--sha256", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    with tarfile.open(package_archive(args.package, args.work)) as archive:
        member = archive.getmember("package/" + PACKED_NAME)
        data = archive.extractfile(member).read()
    blob = data[args.start:args.end]
    digest = hashlib.sha256(blob).hexdigest()
    if digest != args.sha256:
        sys.exit(f"{PACKED_NAME}[{args.start}:{args.end}] has sha256 {digest}, expected {args.sha256}")
    with open(args.out, "wb") as out:
        out.write(blob)


if __name__ == "__main__":
    main()
