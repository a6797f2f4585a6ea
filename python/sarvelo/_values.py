"""Facts the package's modules share: the box a run makes when none is named,
and the ranges the library's arguments have."""
from __future__ import annotations

import numpy as np

from . import _core

#: The box of the physics check and of a manifest entry that names none: the
#: library's defaults, those of ``sarvelo generate``.
DEFAULT_POINTS = tuple(int(n) for n in _core.DEFAULTS["points"])
DEFAULT_LENGTHS = tuple(float(v) for v in _core.DEFAULTS["lengths"])
DEFAULT_ALIAS_CORRECTION = bool(_core.DEFAULTS["alias_correction"])
#: The default turbulence parameters, as the shortest decimals of the library's
#: single-precision values (0.1, not 0.10000000149...).
DEFAULT_TURBULENCE = {name: float(str(np.float32(_core.DEFAULTS[name])))
                      for name in ("alpha_eps", "length_scale", "gamma")}

#: The range of the library's 32-bit signed integers (sizes, seeds, threads).
INT32_RANGE = (-(2**31), 2**31 - 1)
#: The largest finite single-precision value.
FLOAT32_MAX = float(np.finfo(np.float32).max)
