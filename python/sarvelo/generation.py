"""Box generation through the library, with the arguments checked in Python."""
from __future__ import annotations

import os
from collections.abc import Sequence

import numpy as np

from . import _checks, _core, _provenance
from ._box import BoxParameters
from ._checks import bad as _bad
from ._values import DEFAULT_ALIAS_CORRECTION


def generate(
    points: Sequence[int],
    lengths: Sequence[float],
    *,
    alpha_eps: float | None = None,
    length_scale: float | None = None,
    gamma: float | None = None,
    seed: int,
    parameters: str | os.PathLike[str] | None = None,
    alias_correction: bool = DEFAULT_ALIAS_CORRECTION,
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
        parameters: instead of alpha_eps, length_scale and gamma, the JSON
            file ``python3 -m sarvelo fit --out`` writes (see
            :func:`fitted_parameters`).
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
        Unconstrained, it is a numpy array that carries its parameters and
        the SHA-256 of its samples, so that :func:`sarvelo.write` records
        it as generated (views and arithmetic give plain arrays).

    Raises:
        ValueError: a bad argument; the message names it.
        MemoryError: the box's estimated peak memory (with constraints, the
            box's covariance and the solver too) is more than the memory
            available (the message gives both), before anything is
            allocated.
        SarveloError: an unrecoverable condition of the library.

    The interpreter lock is released while the box is computed.

    Examples
    --------
    >>> import sarvelo
    >>> box = sarvelo.generate((16, 4, 4), (64.0, 16.0, 16.0), alpha_eps=0.1,
    ...                        length_scale=10.0, gamma=3.9, seed=1)
    >>> box.shape, box.dtype.name
    ((3, 16, 4, 4), 'float32')
    """
    given = {"alpha_eps": alpha_eps, "length_scale": length_scale, "gamma": gamma}
    if parameters is not None:
        named = [k for k, v in given.items() if v is not None]
        if named:
            raise _bad(named[0], f"{named[0]} together with parameters {os.fspath(parameters)!r}, "
                                 f"which gives alpha_eps, length_scale and gamma")
        given = fitted_parameters(parameters)
    missing = [k for k, v in given.items() if v is None]
    if missing:
        raise _bad(missing[0], f"missing {', '.join(missing)} (or give parameters, a fit's file)")
    alpha_eps, length_scale, gamma = given["alpha_eps"], given["length_scale"], given["gamma"]
    box = BoxParameters(points, lengths, alpha_eps=alpha_eps, length_scale=length_scale,
                        gamma=gamma, alias_correction=alias_correction)
    if extent not in ("requested", "internal"):
        raise _bad("extent", f"extent must be 'requested' or 'internal', got {extent!r}")
    workers = _checks.threads(threads)
    if constraints is None and (constraint_noise is not None or subtract_series_mean):
        raise _bad("constraints", "constraint_noise and subtract_series_mean are only used with "
                                  "constraints")
    if constraints is not None and wind_speed is None:
        raise _bad("wind_speed", "constraints need wind_speed, the mean wind speed in m/s")
    if maths not in ("portable", "system"):
        raise _bad("maths", f"maths must be 'portable' or 'system', got {maths!r}")
    given = None
    if constraints is not None:
        given = _checks.constraint_arguments(constraints, wind_speed, constraint_noise,
                                             subtract_series_mean)
    seed = _checks.int32("seed", seed)
    made = _core.generate(list(box.lengths), list(box.points), box.alias_correction,
                          box.alpha_eps, box.length_scale, box.gamma, seed,
                          extent == "internal", workers, maths, given)
    if given is not None:
        return made  # constrained: no longer the box of these parameters alone
    # The box's provenance goes with it, for sarvelo.write.
    return _provenance.mark(made, dict(box.arguments(), seed=seed), extent, maths)


def fitted_parameters(path: str | os.PathLike[str]) -> dict[str, float]:
    """alpha_eps, length_scale and gamma of a fit's result file (the JSON
    ``python3 -m sarvelo fit --out`` writes), each rounded once to single
    precision, as ``sarvelo generate --parameters`` reads them.

    Raises:
        ValueError: no such file, not such a result, or a value out of range.

    Examples
    --------
    >>> import json, pathlib, tempfile
    >>> import sarvelo
    >>> path = pathlib.Path(tempfile.mkdtemp()) / "fit.json"
    >>> _ = path.write_text(json.dumps({"alpha_eps": 0.1, "length_scale": 30.0, "gamma": 3.5}))
    >>> fitted_parameters(path)
    {'alpha_eps': 0.10000000149011612, 'length_scale': 30.0, 'gamma': 3.5}
    >>> sarvelo.generate((16, 4, 4), (64.0, 16.0, 16.0), seed=1, parameters=path).shape
    (3, 16, 4, 4)
    """
    values = _core.fit_parameters(os.fspath(path))
    return {k: float(values[k]) for k in ("alpha_eps", "length_scale", "gamma")}
