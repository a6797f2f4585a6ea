"""The progress bar of long runs (boxes of a check or a batch), on standard
error, where tqdm is installed."""
from __future__ import annotations

import sys


def progress_bar(total: int, enabled: bool | None, description: str, *, leave: bool = True):
    """A tqdm bar over `total` boxes, or None: when not `enabled` (None: when
    standard error is a terminal) or without tqdm."""
    if enabled is None:
        enabled = sys.stderr.isatty()
    if not enabled:
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit="box", desc=description, file=sys.stderr, leave=leave)
