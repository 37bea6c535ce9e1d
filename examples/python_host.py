#!/usr/bin/python3
"""A Python host: loads the library with ctypes, hands it a photo and reads the record by its offsets.

    python_host.py LIBRARY PHOTO.ppm

PHOTO is a binary PPM (P6, 8 bits), upright; the host turns it by 180 degrees so that the library
sees it upright and reports the photo's own coordinates. The library prints its diagnostic lines on
standard output; this host writes its own results to standard error.
"""
import ctypes
import sys

import numpy as np

# Word offsets and counts of the record, as in facelandmarks.h.
RECORD_WORDS = 2073
SCORE, FACE_RECT, POINTS = 0, 8, 12
POINT_COUNT = 478
GROUPS = [("contour", 1446, 25), ("leftBrow", 1521, 9), ("rightBrow", 1548, 9), ("leftEye", 1575, 21),
          ("rightEye", 1638, 21), ("leftEyeArea", 1701, 30), ("rightEyeArea", 1791, 30), ("nose", 1881, 24),
          ("lips", 1953, 40)]


def read_ppm(path):
    with open(path, "rb") as file:
        data = file.read()
    fields, position = [], 0
    while len(fields) < 4 and position < len(data):
        if data[position:position + 1].isspace():
            position += 1
        elif data[position:position + 1] == b"#":  # a comment runs to the end of its line
            while position < len(data) and data[position:position + 1] != b"\n":
                position += 1
        else:
            start = position
            while position < len(data) and not data[position:position + 1].isspace():
                position += 1
            fields.append(data[start:position])
    if len(fields) < 4 or fields[0] != b"P6" or not all(f.isdigit() for f in fields[1:]) or int(fields[3]) != 255:
        raise ValueError(f"{path} is not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    if width <= 0 or height <= 0 or len(data) < position + 1 + width * height * 3:
        raise ValueError(f"{path} is not an 8-bit binary PPM")
    pixels = np.frombuffer(data, np.uint8, width * height * 3, position + 1)
    return pixels.reshape(height, width, 3)


def load(path):
    library = ctypes.CDLL(path)
    library.Init.argtypes = [ctypes.c_char_p]
    library.Init.restype = None
    frame_arguments = [ctypes.POINTER(ctypes.c_uint8), ctypes.c_int32, ctypes.c_int32,
                       ctypes.POINTER(ctypes.c_float)]
    library.getAllPoints3d.argtypes = frame_arguments
    library.getAllPoints3d.restype = ctypes.c_int32
    library.getNomalizedPoints3d.argtypes = frame_arguments
    library.getNomalizedPoints3d.restype = ctypes.c_float
    return library


def report(form, record):
    words = np.ctypeslib.as_array(record)
    rect = words[FACE_RECT:FACE_RECT + 4].view(np.int32)
    print(f"{form}.score {float(words[SCORE]):.9g}", file=sys.stderr)
    print(f"{form}.faceRect {rect[0]} {rect[1]} {rect[2]} {rect[3]}", file=sys.stderr)
    points = words[POINTS:POINTS + 3 * POINT_COUNT].reshape(POINT_COUNT, 3)
    blocks = [("points", points)] + [(name, words[start:start + 3 * count].reshape(count, 3))
                                     for name, start, count in GROUPS]
    for name, block in blocks:
        for index in (0, len(block) - 1):
            x, y, z = (float(v) for v in block[index])
            print(f"{form}.{name}[{index}] {x:.9g} {y:.9g} {z:.9g}", file=sys.stderr)


def main():
    if len(sys.argv) != 3:
        print(f"usage: {sys.argv[0]} LIBRARY PHOTO.ppm", file=sys.stderr)
        return 2
    library = load(sys.argv[1])
    try:
        rgb = read_ppm(sys.argv[2])
    except (OSError, ValueError) as error:
        print(f"cannot read {sys.argv[2]} as a binary PPM: {error}", file=sys.stderr)
        return 1
    # BGRA, turned by 180 degrees, rows packed.
    bgra = np.empty(rgb.shape[:2] + (4,), np.uint8)
    bgra[..., :3] = rgb[::-1, ::-1, ::-1]
    bgra[..., 3] = 255
    bgra = np.ascontiguousarray(bgra)
    height, width = bgra.shape[:2]
    pixels = bgra.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8))

    library.Init(b"python_host")
    record = (ctypes.c_float * RECORD_WORDS)()
    result = library.getAllPoints3d(pixels, width, height, record)
    print(f"pixels.result {result}", file=sys.stderr)
    report("pixels", record)

    record = (ctypes.c_float * RECORD_WORDS)()
    score = library.getNomalizedPoints3d(pixels, width, height, record)
    print(f"normalized.result {score:.9g}", file=sys.stderr)
    report("normalized", record)
    return 0 if result == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
