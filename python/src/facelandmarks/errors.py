"""The exception the package raises for what the C libraries refuse."""
from __future__ import annotations

from typing import Optional


class FaceLandmarksError(RuntimeError):
    """A call into the C libraries failed, or a closed tracker was used.

    ``str(error)`` is the library's own message (what ``ft_tracker_last_error`` said);
    ``status`` is the FtStatus number and ``status_name`` its name (``"FT_ERROR_TIMESTAMP"``, ...),
    both None when the failure was found on the Python side (a closed tracker).
    """

    def __init__(self, message: str, status: Optional[int] = None, status_name: Optional[str] = None) -> None:
        super().__init__(message)
        self.status = status
        self.status_name = status_name
