"""Constrained boxes: a box of the generator that passes through measured time series.

A fixed sensor at (y, z) sees the box pass at the mean wind speed U (frozen
turbulence), so its sample at time t lies at x = -U t, modulo the box length:
t = 0 meets plane 0, later times planes nx - 1, nx - 2, ... Positions are in
the box frame, metres from sample (0, 0): x along the mean wind, y to the left
looking downwind, z up. Velocities are fluctuations about the mean (or pass
``subtract_series_mean=True`` to take each sensor's mean off its series). Samples go
to the nearest grid point; points outside the box are refused.

The constrained box is ``b + sum_m R(x - x_m) w_m`` with ``(C + s^2 I) w = d -
b(x_m)``: R is the covariance of the generator's own box (its amplitude
matrices), C its values between the constraint samples and s the measurement
noise. Given the data, it is an exact draw from the model conditioned on them.
"""
from __future__ import annotations

import os
from collections.abc import Sequence
from typing import Any, Union

import numpy as np

from . import _checks, _core
from ._box import BoxParameters
from ._checks import Series, bad as _bad
from ._values import DEFAULT_ALIAS_CORRECTION


def read_time_series(path: Union[str, os.PathLike]) -> dict[str, np.ndarray]:
    """Reads a CSV (header ``time,y,z,u`` or ``time,y,z,u,v,w``) or netCDF file
    (one-dimensional variables time, y, z, u and optionally v and w) into a dict
    of float64 arrays.

    Examples
    --------
    >>> import os, sarvelo, tempfile
    >>> with tempfile.TemporaryDirectory() as folder:
    ...     path = os.path.join(folder, "mast.csv")
    ...     with open(path, "w") as stream:
    ...         _ = stream.write("time,y,z,u\\n0.0,4.0,8.0,1.5\\n0.5,4.0,8.0,1.2\\n")
    ...     series = sarvelo.read_time_series(path)
    >>> sorted(series), series["u"].tolist()
    (['time', 'u', 'y', 'z'], [1.5, 1.2])
    """
    return _core.read_time_series(os.fspath(path))


def constrain(
    box: np.ndarray,
    constraints: Series,
    *,
    points: Sequence[int],
    lengths: Sequence[float],
    alpha_eps: float,
    length_scale: float,
    gamma: float,
    wind_speed: float,
    alias_correction: bool = DEFAULT_ALIAS_CORRECTION,
    noise: float | None = None,
    subtract_series_mean: bool = False,
    threads: int = 1,
    report: bool = False,
    maths: str = "portable",
) -> Union[np.ndarray, tuple[np.ndarray, dict[str, Any]]]:
    """Constrains a box of the given parameters to measured time series.

    Args:
        box: an unconstrained box of these parameters as :func:`generate` gives
            it, (3, nx, ny, nz) or the internal (3, nx, 2 ny, 2 nz).
        constraints: a CSV or netCDF file, or a mapping with columns time (s),
            y, z (m) and u, optionally v and w (m/s).
        points, lengths, alpha_eps, length_scale, gamma, alias_correction: the
            box's parameters, as for :func:`generate`.
        wind_speed: the mean wind speed U in m/s that carries the box past the
            sensors.
        noise: measurement noise s in m/s (default 0.001 of the model's
            standard deviation of u). At the constraints the box matches the
            data within about s.
        subtract_series_mean: take each sensor's mean off its series first.
        threads: worker threads (0: all cores).
        maths: the maths of the constraints' covariances, "portable" (the
            same on every platform) or "system"; the box's own, for the bits
            of ``sarvelo generate``.
        report: also return what the solver did (count, noise, solver,
            iterations, residual, max_mismatch).

    Returns:
        A new float32 array of the box's shape (and the report when asked).

    Raises:
        ValueError: a bad argument or constraint (outside the box, two values
            at one sample, non-finite, more constraints than the box has
            values); the message names it.
        MemoryError: the copy and the solve (the box's covariance, a few
            times the box) would take more than the memory available,
            before either is made.
        SarveloError: the solver did not converge.

    Examples
    --------
    >>> import sarvelo
    >>> from sarvelo._examples import SMALL, small_box
    >>> mast = {"time": [0.0], "y": [4.0], "z": [8.0], "u": [1.5]}  # sample (0, 1, 2)
    >>> box = sarvelo.constrain(small_box(), mast, **SMALL, wind_speed=10.0)
    >>> round(float(box[0, 0, 1, 2]), 2)
    1.5
    """
    parameters = BoxParameters(points, lengths, alpha_eps=alpha_eps, length_scale=length_scale,
                               gamma=gamma, alias_correction=alias_correction)
    sizes = parameters.points
    array = np.asarray(box)
    shapes = {(3, sizes[0], sizes[1], sizes[2]): False, (3, sizes[0], 2 * sizes[1], 2 * sizes[2]): True}
    if array.shape not in shapes:
        raise _bad("box", f"box must have the shape (3, nx, ny, nz) or (3, nx, 2 ny, 2 nz) of "
                          f"points {tuple(sizes)}, got {array.shape}")
    given = _checks.constraint_arguments(constraints, wind_speed, noise, subtract_series_mean)
    workers = _checks.threads(threads)
    out, result = _core.constrain(array, list(parameters.lengths), list(sizes),
                                  parameters.alias_correction, parameters.alpha_eps,
                                  parameters.length_scale, parameters.gamma,
                                  shapes[array.shape], given, workers, maths)
    return (out, result) if report else out
