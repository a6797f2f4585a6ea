"""Box generation through the library, with the arguments checked in Python."""
from __future__ import annotations

import os
from collections.abc import Sequence

import numpy as np

from . import _checks, _core, _provenance
from ._box import BoxParameters
from ._checks import bad as _bad
from ._values import DEFAULT_ALIAS_CORRECTION
from .load_case import load_case


def generate(
    points: Sequence[int] | None = None,
    lengths: Sequence[float] | None = None,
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
    model: str = "tensor",
    turbulence_class: str | None = None,
    sigma1: float | None = None,
    turbulence_model: str | None = None,
    turbine_class: str | None = None,
    spectral_level: str | None = None,
    hub_height: float | None = None,
    duration: float | None = None,
    time_step: float | None = None,
    grid_points: Sequence[int] | None = None,
    grid_width: float | None = None,
    grid_height: float | None = None,
    rotor_diameter: float | None = None,
    tower: bool = True,
    vw_coherence: str | None = None,
) -> np.ndarray:
    """Generates one turbulence box, or an IEC Kaimal wind field.

    Args:
        points: grid points (nx, ny, nz), each a power of two; not with the
            load case (duration, grid_points), which chooses them.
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
        model: "tensor" (the uniform-shear spectral tensor, a box) or
            "kaimal" (the IEC 61400-1 Kaimal spectra and exponential
            coherence: a series at every point of the load case's grid).
        turbulence_class, sigma1, turbulence_model, turbine_class,
            spectral_level: the IEC turbulence, as ``sarvelo generate``
            takes it (class A+, A, B or C at ``wind_speed``, or sigma1 in
            m/s; NTM, ETM with the turbine class, or EWM; the spectral level
            box or annex-c of a tensor box), with ``hub_height``: instead of
            alpha_eps, length_scale and gamma for a tensor box, and needed
            by a Kaimal field (sigma1 and Lambda1).
        hub_height: hub height, m.
        duration, time_step, grid_points, grid_width, grid_height,
            rotor_diameter, tower: the load case, as :func:`sarvelo.load_case`
            takes them (with ``wind_speed`` and ``hub_height``): the points
            and lengths of a tensor box; the grid and run of a Kaimal field.
        vw_coherence: of a Kaimal field, "none" (v and w independent from
            point to point, the default) or "iec" (the coherence of u).

    Returns:
        A C-contiguous float32 array (3, nx, ny, nz), or (3, nx, 2 ny, 2 nz)
        for the internal extent: u, v, w, with x slowest and z fastest. Its
        bits equal those ``DoTheSimulationP`` gives for the same arguments.
        Unconstrained, it is a numpy array that carries its parameters and
        the SHA-256 of its samples, so that :func:`sarvelo.write` records
        it as generated (views and arithmetic give plain arrays).
        For model="kaimal", a :class:`sarvelo.KaimalField` (3, points_x, ny,
        nz) of the host grid, in the boxes' x order (plane i holds step
        (points_x - i) mod points_x), with its tower line: the samples of
        ``sarvelo generate --model kaimal``, which :func:`sarvelo.write`
        writes to the host files.

    Raises:
        ValueError: a bad argument; the message names it.
        MemoryError: the box's estimated peak memory (with constraints, the
            box's covariance and the solver too; for a Kaimal field, the
            field, the embedding work space and the arrays) is more than the
            memory available (the message gives both), before anything is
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
    >>> run = dict(wind_speed=10.0, hub_height=20.0, duration=6.4, time_step=0.1,
    ...            grid_points=(5, 7), grid_width=8.0, grid_height=12.0)
    >>> sarvelo.generate(seed=1, turbulence_class="B", **run).shape  # sizes by the load case
    (3, 64, 4, 16)
    >>> field = sarvelo.generate(seed=1, model="kaimal", turbulence_class="B", **run)
    >>> field.shape, field.tower.shape
    ((3, 64, 5, 7), (3, 64, 8))
    """
    if model not in ("tensor", "kaimal"):
        raise _bad("model", f"model must be 'tensor' or 'kaimal', got {model!r}")
    run_fields = {"duration": duration, "time_step": time_step, "grid_points": grid_points,
                  "grid_width": grid_width, "grid_height": grid_height,
                  "rotor_diameter": rotor_diameter}
    iec_fields = {"turbulence_class": turbulence_class, "sigma1": sigma1,
                  "turbulence_model": turbulence_model, "turbine_class": turbine_class}
    if model == "kaimal":
        return _kaimal_field(dict(locals()))
    if any(v is not None for v in run_fields.values()):
        points, lengths = _load_case_sizes(points, lengths, wind_speed, hub_height, tower,
                                           run_fields)
    if vw_coherence is not None:
        raise _bad("vw_coherence", "vw_coherence is only used with model='kaimal'")
    workers = _checks.threads(threads)
    seed = _checks.int32("seed", seed)
    if points is None or lengths is None:
        raise _bad("points" if points is None else "lengths",
                   "give points and lengths, or the load case (duration, grid_points)")
    given = _tensor_turbulence(points, lengths, alias_correction, wind_speed, hub_height,
                               spectral_level, parameters, iec_fields,
                               {"alpha_eps": alpha_eps, "length_scale": length_scale,
                                "gamma": gamma})
    alpha_eps, length_scale, gamma = given["alpha_eps"], given["length_scale"], given["gamma"]
    box = BoxParameters(points, lengths, alpha_eps=alpha_eps, length_scale=length_scale,
                        gamma=gamma, alias_correction=alias_correction)
    if extent not in ("requested", "internal"):
        raise _bad("extent", f"extent must be 'requested' or 'internal', got {extent!r}")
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
    made = _core.generate(list(box.lengths), list(box.points), box.alias_correction,
                          box.alpha_eps, box.length_scale, box.gamma, seed,
                          extent == "internal", workers, maths, given)
    if given is not None:
        return made  # constrained: no longer the box of these parameters alone
    # The box's provenance goes with it, for sarvelo.write.
    return _provenance.mark(made, dict(box.arguments(), seed=seed), extent, maths)


def _load_case_sizes(points, lengths, wind_speed, hub_height, tower, run_fields) -> tuple:
    """The points and lengths of a tensor box the load case sizes."""
    for name, value in (("points", points), ("lengths", lengths)):
        if value is not None:
            raise _bad(name, f"{name}: not with the load case (duration, grid_points), "
                             "which chooses the sizes")
    if wind_speed is None:
        raise _bad("wind_speed", "the load case needs wind_speed, the mean wind speed at "
                                 "the hub in m/s")
    run = load_case(wind_speed, hub_height=hub_height, tower=tower, **run_fields)
    return run["points"], run["lengths"]


def _tensor_turbulence(points, lengths, alias_correction, wind_speed, hub_height,
                       spectral_level, parameters, iec_fields: dict, given: dict) -> dict:
    """alpha_eps, length_scale and gamma of a tensor box: `given`, a fit's
    file, or the IEC route's."""
    if iec_fields["turbulence_class"] is not None or iec_fields["sigma1"] is not None:
        named = [k for k, v in given.items() if v is not None] + \
            (["parameters"] if parameters is not None else [])
        if named:
            raise _bad(named[0], f"{named[0]} together with the IEC turbulence "
                                 "(turbulence_class or sigma1), which derives it")
        return _iec_turbulence(points, lengths, alias_correction, wind_speed, hub_height,
                               spectral_level, **iec_fields)
    if spectral_level is not None or iec_fields["turbulence_model"] is not None or \
            iec_fields["turbine_class"] is not None:
        raise _bad("turbulence_class", "spectral_level, turbulence_model and turbine_class "
                                       "qualify the IEC turbulence: give turbulence_class")
    if parameters is not None:
        named = [k for k, v in given.items() if v is not None]
        if named:
            raise _bad(named[0], f"{named[0]} together with parameters {os.fspath(parameters)!r}, "
                                 f"which gives alpha_eps, length_scale and gamma")
        given = fitted_parameters(parameters)
    missing = [k for k, v in given.items() if v is None]
    if missing:
        raise _bad(missing[0], f"missing {', '.join(missing)} (or give parameters, a fit's file, "
                               "or the IEC turbulence)")
    return given


def _iec_turbulence(points, lengths, alias_correction, wind_speed, hub_height, spectral_level,
                    turbulence_class, sigma1, turbulence_model, turbine_class) -> dict:
    """alpha_eps, length_scale and gamma (single precision) of the IEC route
    for this box, as ``sarvelo generate --turbulence-class`` derives them."""
    from . import iec

    if hub_height is None:
        raise _bad("hub_height", "the IEC turbulence needs hub_height, m")
    if turbulence_class is not None and sigma1 is not None:
        raise _bad("sigma1", "give turbulence_class or sigma1, not both")
    if sigma1 is None:
        if wind_speed is None:
            raise _bad("wind_speed", "turbulence_class needs wind_speed, the mean wind speed at "
                                     "the hub in m/s")
        sigma1 = iec.model_sigma1(wind_speed, turbulence_class, turbulence_model or "NTM",
                                  turbine_class)
    p = iec.iec_parameters(sigma1, hub_height, points, lengths, alias_correction=alias_correction,
                           spectral_level=spectral_level or "box")
    return {"alpha_eps": float(np.float32(p.alpha_eps)),
            "length_scale": float(np.float32(p.length_scale)),
            "gamma": float(np.float32(p.gamma))}


def _kaimal_field(given: dict) -> np.ndarray:
    """generate(model="kaimal", ...) with `given` its arguments."""
    for name in ("points", "lengths", "alpha_eps", "length_scale", "gamma", "parameters",
                 "constraints", "spectral_level"):
        if given[name] is not None:
            raise _bad(name, f"{name} is for the tensor model's boxes, not a Kaimal field (the "
                             "load case gives its grid and run)")
    if given["extent"] != "requested":
        raise _bad("extent", "a Kaimal field is the host grid's: no internal extent")
    needed = [k for k in ("grid_points", "duration", "wind_speed", "hub_height")
              if given[k] is None]
    if needed:
        raise _bad(needed[0], "the Kaimal model needs the host grid and the run: grid_points, "
                              "grid_width, hub_height, duration and wind_speed")
    if given["maths"] not in ("portable", "system"):
        raise _bad("maths", f"maths must be 'portable' or 'system', got {given['maths']!r}")
    run = load_case(given["wind_speed"], hub_height=given["hub_height"], tower=given["tower"],
                    **given["run_fields"])
    from ._kaimal import make_field

    return make_field(run, wind_speed=given["wind_speed"], hub_height=given["hub_height"],
                      seed=_checks.int32("seed", given["seed"]),
                      turbulence_class=given["turbulence_class"], sigma1=given["sigma1"],
                      turbulence_model=given["turbulence_model"],
                      turbine_class=given["turbine_class"],
                      vw_coherence=given["vw_coherence"] or "none",
                      threads=_checks.threads(given["threads"]), maths=given["maths"])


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
