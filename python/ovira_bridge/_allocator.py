"""The C allocator's thresholds while a batch of zones runs.

A process started with ``MALLOC_TRIM_THRESHOLD_`` (a Dask nanny starts its
workers with 65536) has glibc's thresholds fixed: every free of more than
that at the top of the heap returns the pages to the system, and every block
of 128 KiB or more is a mapping of its own. The solver allocates its working
arrays afresh in every zone, so that each zone then pays for fresh pages:
about a quarter more time per zone than in a process started without it. For
the length of a batch the thresholds are raised, and the process's own values
are set again when the last batch running in it ends. Processes without the
variable keep glibc's adaptive thresholds and are not touched.
"""

import contextlib
import ctypes
import os
import threading
from typing import Iterator, Optional

_M_TRIM_THRESHOLD = -1
_M_MMAP_THRESHOLD = -3
# glibc's mapping threshold when thresholds are fixed, and the largest it takes.
_DEFAULT_MMAP_THRESHOLD = 128 * 1024
_BATCH_MMAP_THRESHOLD = 32 * 1024 * 1024
_BATCH_TRIM_THRESHOLD = 256 * 1024 * 1024

_lock = threading.Lock()
_running = 0


def _threshold(name: str, default: Optional[int]) -> Optional[int]:
    text = os.environ.get(name)
    if text is None:
        return default
    try:
        return int(text, 0)
    except ValueError:
        return default


def _mallopt():
    try:
        return ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):
        return None


@contextlib.contextmanager
def steady_allocator() -> Iterator[None]:
    """Runs the body with the raised thresholds when the process fixed its
    trim threshold; restores the process's values after the last concurrent
    body ends."""
    global _running
    trim = _threshold("MALLOC_TRIM_THRESHOLD_", None)
    mallopt = _mallopt() if trim is not None else None
    if mallopt is None:
        yield
        return
    with _lock:
        _running += 1
        if _running == 1:
            mallopt(_M_TRIM_THRESHOLD, _BATCH_TRIM_THRESHOLD)
            mallopt(_M_MMAP_THRESHOLD, _BATCH_MMAP_THRESHOLD)
    try:
        yield
    finally:
        with _lock:
            _running -= 1
            if _running == 0:
                mallopt(_M_MMAP_THRESHOLD, _threshold("MALLOC_MMAP_THRESHOLD_", _DEFAULT_MMAP_THRESHOLD))
                mallopt(_M_TRIM_THRESHOLD, trim)
