"""IEC Kaimal wind fields from Python: made on the load case's grid as
``sarvelo generate --model kaimal`` makes them, and written by the tool's
writer with the tower line and the embedding they were made with."""
from __future__ import annotations

import os
from collections.abc import Mapping
from typing import Any

import numpy as np

from . import _core, _provenance
from ._checks import bad as _bad

VW_COHERENCES = ("none", "iec")


class KaimalField(np.ndarray):
    """A Kaimal field as :func:`sarvelo.generate` gives it: float32 (3,
    points_x, ny, nz), u, v, w on the host grid, plane i holding the series'
    step (points_x - i) mod points_x (x = -V t, the boxes' frozen-turbulence
    order: ``field[:, (-t) % points_x]`` is step t). ``tower`` holds the
    tower line's series (3, points_x, tower points) in the same order, and
    ``record`` how the field was made. Views, copies and arithmetic give plain
    arrays."""

    record: dict[str, Any] | None = None
    tower: np.ndarray | None = None

    def __array_finalize__(self, obj: Any) -> None:
        self.record = None
        self.tower = None


def _sigma1(turbulence_class, sigma1, turbulence_model, turbine_class, wind_speed) -> float:
    if (turbulence_class is None) == (sigma1 is None):
        raise _bad("turbulence_class", "the Kaimal model needs the IEC turbulence: give "
                                       "turbulence_class or sigma1 (not both)")
    if sigma1 is not None:
        value = float(sigma1)
        if not (np.isfinite(value) and value > 0.0):
            raise _bad("sigma1", f"sigma1 must be finite and positive, got {sigma1!r}")
        return value
    return _core.model_sigma1(turbulence_model or "NTM", str(turbulence_class),
                              None if turbine_class is None else str(turbine_class),
                              float(wind_speed))


def make_field(run: Mapping[str, Any], *, wind_speed: float, hub_height: float, seed: int,
               turbulence_class: str | None, sigma1: float | None, turbulence_model: str | None,
               turbine_class: str | None, vw_coherence: str, threads: int,
               maths: str) -> KaimalField:
    """The Kaimal field of `run` (what :func:`sarvelo.load_case` gives) for
    the IEC turbulence; arguments checked by the caller but the turbulence."""
    if vw_coherence not in VW_COHERENCES:
        raise _bad("vw_coherence", f"vw_coherence must be 'none' or 'iec', got {vw_coherence!r}")
    try:
        level = _sigma1(turbulence_class, sigma1, turbulence_model, turbine_class, wind_speed)
    except ValueError as error:
        if str(error).startswith(("turbulence_class", "sigma1")):
            raise
        raise _bad("turbulence_class", str(error)) from None
    lambda1 = _core.turbulence_scale(float(hub_height))
    grid, tower, made = _core.kaimal_field(run["load_case"], float(wind_speed), level, lambda1,
                                           vw_coherence, seed, maths, threads)
    field = grid.view(KaimalField)
    field.tower = tower
    field.record = {
        "run": made, "digests": _provenance.digests(grid), "load_case": run["load_case"],
        "points": tuple(run["points"]), "lengths": tuple(run["lengths"]),
        "choice": {"wind_speed": float(wind_speed), "hub_height": float(hub_height),
                   "turbulence_class": None if turbulence_class is None else str(turbulence_class),
                   "sigma1": None if sigma1 is None else float(sigma1),
                   "turbulence_model": turbulence_model, "turbine_class": turbine_class,
                   "vw_coherence": vw_coherence, "load_case": run["load_case"]},
        "seed": seed, "maths": maths,
    }
    return field


def is_field(box: Any) -> bool:
    """True for a field :func:`sarvelo.generate` made with model="kaimal"."""
    return isinstance(box, KaimalField) and box.record is not None


def write_field(field: KaimalField, directory: str | os.PathLike[str],
                given: dict[str, Any], *, force: bool) -> dict[str, Any]:
    """Writes `field` with the host fields `given` (those of :func:`sarvelo.write`;
    the site, the turbulence and the load case are the field's own)."""
    record = field.record
    own = record["choice"]
    for key in ("wind_speed", "hub_height", "turbulence_class", "sigma1", "load_case",
                "turbulence_model", "turbine_class"):
        if given.get(key) is not None and given[key] != own[key]:
            raise _bad(key, f"{key} {given[key]!r}: the Kaimal field was made with "
                            f"{own[key]!r}, and is written with it")
    for key in ("parameters", "fit", "spectral_level"):
        if given.get(key) is not None:
            raise _bad(key, f"{key} is for the tensor model's boxes, not a Kaimal field")
    if given.pop("maths", None) not in (None, record["maths"]):
        raise _bad("maths", f"maths: the Kaimal field was made with {record['maths']!r} maths")
    choice_fields = {**given, **own, "model": "kaimal", "spectral_level": None}
    choice, problem = _core.choose_box(choice_fields, list(record["lengths"]),
                                       list(record["points"]), False)
    if problem is not None:
        raise ValueError(f"{problem[0]}: {problem[1]}")
    grid = np.ascontiguousarray(field, dtype=np.float32)
    bad = np.count_nonzero(~np.isfinite(grid)) + np.count_nonzero(~np.isfinite(field.tower))
    if bad:
        raise ValueError(f"field: {bad} samples are not finite; a field is written only whole "
                         "and finite")
    generated = _provenance.digests(grid) == record["digests"]
    return _core.write_kaimal(grid, np.ascontiguousarray(field.tower, dtype=np.float32),
                              record["run"], os.fspath(directory), list(record["lengths"]),
                              list(record["points"]), choice, bool(force), 1, generated)
