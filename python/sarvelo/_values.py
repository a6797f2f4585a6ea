"""Facts the package's modules share: the box a run makes when none is named,
and the ranges the library's arguments have."""
from __future__ import annotations

import numpy as np

#: The box of the physics check and of a manifest entry that names none.
DEFAULT_POINTS = (1024, 32, 32)
DEFAULT_LENGTHS = (4096.0, 128.0, 128.0)

#: The range of the library's 32-bit signed integers (sizes, seeds, threads).
INT32_RANGE = (-(2**31), 2**31 - 1)
#: The largest finite single-precision value.
FLOAT32_MAX = float(np.finfo(np.float32).max)
