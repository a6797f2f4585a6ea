"""Box generation through the library, with the arguments checked in Python."""
from __future__ import annotations

import math
import numbers
from collections.abc import Sequence

import numpy as np

from . import _core
from ._values import FLOAT32_MAX as _FLOAT_MAX
from ._values import INT32_RANGE as _INT32


def _bad(argument: str, message: str) -> ValueError:
    return ValueError(message if message.startswith(argument + " ") else f"{argument}: {message}")


def _float32(argument: str, value: object, label: str | None = None) -> float:
    """A real number that single precision can hold, as a Python float."""
    label = label or argument
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise _bad(argument, f"{label} must be a real number, got {value!r}")
    number = float(value)
    if math.isfinite(number) and abs(number) > _FLOAT_MAX:
        raise _bad(argument, f"{label} = {number!r} is beyond single precision")
    return number


def _int32(argument: str, value: object, label: str | None = None) -> int:
    label = label or argument
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise _bad(argument, f"{label} must be an integer, got {value!r}")
    number = int(value)
    if not _INT32[0] <= number <= _INT32[1]:
        raise _bad(argument, f"{label} must fit in 32 signed bits, got {number}")
    return number


def _threads(value: object) -> int:
    """A thread count by the library's rule (0: all cores; at most its
    maximum), refused with the library's message, as the tool refuses it."""
    if not isinstance(value, (bool, np.bool_)) and isinstance(value, numbers.Integral):
        number = int(value)
        if -(2**63) <= number < 2**63:
            _core.check_threads(number)  # ValueError with the message
            return number
        given = str(number)
    else:
        given = repr(value)
    raise _bad("threads", _core.thread_count_error(given))


def _triple(argument: str, value: object) -> Sequence[object]:
    if isinstance(value, (str, bytes)) or not isinstance(value, (Sequence, np.ndarray)):
        raise _bad(argument, f"{argument} must be a sequence of three numbers, got {value!r}")
    if len(value) != 3:
        raise _bad(argument, f"{argument} must hold three numbers (x, y, z), got {len(value)}")
    return list(value)


def generate(
    points: Sequence[int],
    lengths: Sequence[float],
    *,
    alpha_eps: float,
    length_scale: float,
    gamma: float,
    seed: int,
    alias_correction: bool = bool(_core.DEFAULTS["alias_correction"]),
    extent: str = "requested",
    threads: int = 1,
    constraints: object = None,
    wind_speed: float | None = None,
    constraint_noise: float | None = None,
    subtract_series_mean: bool = False,
    maths: str = "portable",
) -> np.ndarray:
    """Generates one turbulence box.

    Args:
        points: grid points (nx, ny, nz), each a power of two.
        lengths: box lengths (lx, ly, lz) in metres (any one unit); the grid
            spacing along each axis is the length over the points.
        alpha_eps: spectral level alpha epsilon^(2/3) in m^(4/3)/s^2, finite
            and positive (0 asks for a tabulated level this build does not
            ship, and raises SarveloError).
        length_scale: turbulence length scale L in metres.
        gamma: shear distortion parameter Gamma (3.9 is usual; 0 isotropic).
        seed: 32-bit seed; s and -s give the same box, and so do 1, -1 and 0.
        alias_correction: add the 24 nearest lateral aliases to each tensor
            (on by default: without them a box on a grid of a few metres holds
            too little of the model's energy above a fraction of a hertz).
        extent: "requested" for the box of the stated size, the first ny x nz
            lateral points of the internal box at every x; "internal" for the
            whole internal box the library makes, (3, nx, 2 ny, 2 nz).
        threads: worker threads for one box, 0 (all cores) or 1 to 1024;
            the bits do not depend on it.
        constraints: time series the box must pass through (a CSV or netCDF
            file, or a mapping of columns), with ``wind_speed`` (m/s) for
            frozen turbulence, ``constraint_noise`` and
            ``subtract_series_mean``: see :func:`sarvelo.constrain`. The box is
            then that of ``DoTheSimulationP`` constrained.
        maths: "portable" for our correctly rounded maths, the same bits on
            every platform; "system" for this platform's maths library, the
            bits of ``DoTheSimulationP`` here.

    Returns:
        A C-contiguous float32 array (3, nx, ny, nz), or (3, nx, 2 ny, 2 nz)
        for the internal extent: u, v, w, with x slowest and z fastest. Its
        bits equal those ``DoTheSimulationP`` gives for the same arguments.

    Raises:
        ValueError: a bad argument; the message names it.
        MemoryError: the box's estimated peak memory (with constraints, the
            box's covariance and the solver too) is more than the memory
            available (the message gives both), before anything is
            allocated.
        SarveloError: an unrecoverable condition of the library.

    The interpreter lock is released while the box is computed.
    """
    point_values = _triple("points", points)
    length_values = _triple("lengths", lengths)
    sizes = [_int32("points", p, f"points_{axis}") for p, axis in zip(point_values, "xyz")]
    box = [_float32("lengths", v, f"length_{axis}") for v, axis in zip(length_values, "xyz")]
    if not isinstance(alias_correction, (bool, np.bool_, int, np.integer)):
        raise _bad("alias_correction", f"alias_correction must be a bool, got {alias_correction!r}")
    if extent not in ("requested", "internal"):
        raise _bad("extent", f"extent must be 'requested' or 'internal', got {extent!r}")
    workers = _threads(threads)
    if constraints is None and (constraint_noise is not None or subtract_series_mean):
        raise _bad("constraints", "constraint_noise and subtract_series_mean are only used with "
                                  "constraints")
    if constraints is not None and wind_speed is None:
        raise _bad("wind_speed", "constraints need wind_speed, the mean wind speed in m/s")
    if maths not in ("portable", "system"):
        raise _bad("maths", f"maths must be 'portable' or 'system', got {maths!r}")
    given = None
    if constraints is not None:
        from .constraints import _constraint_arguments

        given = _constraint_arguments(constraints, wind_speed, constraint_noise,
                                      subtract_series_mean)
    return _core.generate(
        box,
        sizes,
        bool(alias_correction),
        _float32("alpha_eps", alpha_eps),
        _float32("length_scale", length_scale),
        _float32("gamma", gamma),
        _int32("seed", seed),
        extent == "internal",
        workers,
        maths,
        given,
    )
