#!/usr/bin/env python3
"""Placeholder until the converter lands: writes a model with no tensors, which the reader rejects."""
import sys

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from flmodel import ModelWriter  # noqa: E402

ModelWriter().write(sys.argv[2])
