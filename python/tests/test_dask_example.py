"""examples/batch_dask.py on a local cluster of two worker processes."""
from __future__ import annotations

import shutil
import subprocess
import sys
from pathlib import Path

from conftest import CHECKOUT, read_json_lines, same_bits


def test_batch_on_a_local_cluster_equals_the_cli(videos, cli_video_lines, tmp_path: Path) -> None:
    # The videos twice over (as copies: one output file each): more tasks than workers, so each
    # worker tracks several videos, and each must start without history, its ids from 1, in
    # whatever order the scheduler hands them out.
    again = [Path(shutil.copy(video, tmp_path / f"{video.stem}_again.avi")) for video in videos]
    out = tmp_path / "out"
    result = subprocess.run([sys.executable, str(CHECKOUT / "examples" / "batch_dask.py"), "--workers", "2",
                             "--out", str(out), *map(str, videos + again)],
                            capture_output=True, text=True, timeout=240)
    assert result.returncode == 0, result.stderr
    assert "total: 6 video(s), 60 frame(s)" in result.stdout
    for video, name in [(v, v.stem) for v in videos] + [(v, a.stem) for v, a in zip(videos, again)]:
        lines = read_json_lines(out / f"{name}.jsonl")
        expected_lines = cli_video_lines[video]
        assert len(lines) == len(expected_lines) == 10
        ids = {face["id"] for line in lines for face in line["faces"]}
        assert ids == {1}, name  # one face, one id through the video, counted from 1 in each video
        for line, expected in zip(lines, expected_lines):
            assert (line["frame"], line["timestampUs"]) == (expected["frame"], expected["timestampUs"])
            assert len(line["faces"]) == len(expected["faces"]) == 1
            assert same_bits(line["faces"][0]["points"], expected["faces"][0]["points"])
