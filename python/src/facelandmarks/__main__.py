"""``python -m facelandmarks ARGS...``: the package's facelandmarks_cli with the arguments as given.

It writes the same JSON and overlay files as the C++ tool, because it is that tool (shipped in
facelandmarks/_native); its progress and messages go to standard error and its exit status is
this command's. ``--help`` lists the options.
"""
from __future__ import annotations

import os
import subprocess
import sys
from typing import List, Optional

from ._c_interface import CLI_PATH, NATIVE_DIR


def main(arguments: Optional[List[str]] = None) -> int:
    """Runs the CLI with `arguments` (default: this command's) and returns its exit status."""
    environment = dict(os.environ)
    # The CLI finds the libraries beside it by its own run path; the variable also covers a
    # binary whose run path could not be rewritten.
    environment["LD_LIBRARY_PATH"] = os.pathsep.join(
        [str(NATIVE_DIR)] + [p for p in environment.get("LD_LIBRARY_PATH", "").split(os.pathsep) if p])
    command = [str(CLI_PATH)] + (sys.argv[1:] if arguments is None else list(arguments))
    process = subprocess.Popen(command, env=environment)
    while True:
        try:
            return process.wait()
        except KeyboardInterrupt:
            # The terminal sent Ctrl-C to the CLI as well; let it end its files and report.
            continue


if __name__ == "__main__":
    sys.exit(main())
