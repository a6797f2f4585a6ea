"""The argument checks the package's public functions share: numbers the
library can take, the box's grid, thread counts and measured time series.
Each raises ValueError with a message that names the argument and its value."""
from __future__ import annotations

import math
import numbers
import os
from collections.abc import Mapping, Sequence
from typing import Any, Union

import numpy as np

from . import _core
from ._values import FLOAT32_MAX as _FLOAT_MAX
from ._values import INT32_RANGE as _INT32

#: Measured time series: a CSV or netCDF file, or a mapping of columns.
Series = Union[str, os.PathLike, Mapping[str, Any]]


def bad(argument: str, message: str) -> ValueError:
    """The error for `argument`, its name leading the message."""
    return ValueError(message if message.startswith(argument + " ") else f"{argument}: {message}")


def float32(argument: str, value: object, label: str | None = None) -> float:
    """A real number that single precision can hold, as a Python float."""
    label = label or argument
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise bad(argument, f"{label} must be a real number, got {value!r}")
    number = float(value)
    if math.isfinite(number) and abs(number) > _FLOAT_MAX:
        raise bad(argument, f"{label} = {number!r} is beyond single precision")
    return number


def int32(argument: str, value: object, label: str | None = None) -> int:
    """An integer that fits in 32 signed bits."""
    label = label or argument
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise bad(argument, f"{label} must be an integer, got {value!r}")
    number = int(value)
    if not _INT32[0] <= number <= _INT32[1]:
        raise bad(argument, f"{label} must fit in 32 signed bits, got {number}")
    return number


def threads(value: object) -> int:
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
    raise bad("threads", _core.thread_count_error(given))


def triple(argument: str, value: object) -> list[object]:
    """Three values (x, y, z) from a sequence or an array."""
    if isinstance(value, (str, bytes)) or not isinstance(value, (Sequence, np.ndarray)):
        raise bad(argument, f"{argument} must be a sequence of three numbers, got {value!r}")
    if len(value) != 3:
        raise bad(argument, f"{argument} must hold three numbers (x, y, z), got {len(value)}")
    return list(value)


def grid(points: object, lengths: object) -> tuple[list[int], list[float]]:
    """The box's points (nx, ny, nz) and lengths (lx, ly, lz), as the library
    takes them; the library itself checks the sizes' ranges."""
    sizes = [int32("points", p, f"points_{axis}") for p, axis in zip(triple("points", points), "xyz")]
    box = [float32("lengths", v, f"length_{axis}") for v, axis in zip(triple("lengths", lengths), "xyz")]
    return sizes, box


def flag(argument: str, value: object) -> bool:
    """A switch: a bool, or an integer read as one."""
    if not isinstance(value, (bool, np.bool_, int, np.integer)):
        raise bad(argument, f"{argument} must be a bool, got {value!r}")
    return bool(value)


def _columns(constraints: Series) -> tuple[list[np.ndarray], list[np.ndarray]]:
    table = (_core.read_time_series(os.fspath(constraints))
             if isinstance(constraints, (str, os.PathLike)) else constraints)
    if not isinstance(table, Mapping):
        raise bad("constraints", "constraints must be a file path or a mapping of columns "
                                 f"time, y, z, u[, v, w], got {type(table).__name__}")
    missing = [name for name in ("time", "y", "z", "u") if name not in table]
    if missing:
        raise bad("constraints", f"constraints lack the columns {', '.join(missing)}")
    if ("v" in table) != ("w" in table):
        raise bad("constraints", "constraints must give both v and w, or neither")
    names = ["u", "v", "w"] if "v" in table else ["u"]
    try:
        position = [np.asarray(table[n], dtype=np.float64).ravel() for n in ("time", "y", "z")]
        velocity = [np.asarray(table[n], dtype=np.float64).ravel() for n in names]
    except (TypeError, ValueError) as error:
        raise bad("constraints", f"constraints columns must be numbers: {error}") from None
    return position, velocity


def constraint_arguments(constraints: Series, wind_speed: object, noise: object,
                         subtract_series_mean: bool) -> dict[str, Any]:
    """The constraints checked, as the extension takes them."""
    speed = float(float32("wind_speed", wind_speed))
    if not (math.isfinite(speed) and speed > 0):
        raise bad("wind_speed", f"wind_speed must be finite and positive, got {wind_speed!r}")
    level = -1.0 if noise is None else float(float32("noise", noise))
    if noise is not None and not (math.isfinite(level) and level >= 0):
        raise bad("noise", f"noise must be finite and not negative, got {noise!r}")
    position, velocity = _columns(constraints)
    return dict(time=position[0], y=position[1], z=position[2], velocity=velocity,
                wind_speed=speed, noise=level, subtract_series_mean=bool(subtract_series_mean))
