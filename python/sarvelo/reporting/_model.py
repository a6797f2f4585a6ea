"""What a report compares a box with: the discrete-box expectation, the
coherence and the continuous model of its parameters, and the spreads for
the extent it was written at; computed once per parameter set."""
from __future__ import annotations

from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any

import numpy as np

from .. import coherence as coh
from .. import theory
from .._box import BoxParameters
from ..check import measure


@dataclass
class _Model:
    """The expectations of one parameter set, shared by the boxes of a batch."""

    expectation: theory.BoxExpectation
    coherence: coh.CoherenceExpectation
    variances: dict[str, float]
    curves: dict = field(default_factory=dict)  # the continuous model's, once drawn


def _model(box: BoxParameters, cache: dict) -> _Model:
    if box not in cache:
        cache[box] = _Model(
            theory.box_expectation(**box.arguments()),
            coh.coherence_expectation(**box.arguments()),
            theory.variances(**box.turbulence, eddy_lifetime="rational"))
    return cache[box]


#: Boxes simulated for the spread of statistics of part of a box.
SIMULATED_BOXES = 8


@dataclass
class _Spreads:
    """Spreads of one box's statistics, for the extent it was written at."""

    mean_square: dict[str, float]  # quantity -> standard deviation of its mean square
    coherence: dict | None  # key -> per band; None: those of the expectation (whole box)
    how: str


def _spreads(metadata: Mapping[str, Any], model: _Model, separations: Sequence[int],
             cache: dict) -> _Spreads:
    """The expectation's spreads for a whole internal box; for the requested
    part of it (a quarter of the lateral area, whose lines are not
    independent), the standard deviations over :data:`SIMULATED_BOXES`
    boxes of the same parameters and other seeds."""
    if metadata["extent"] == "internal":
        return _Spreads({q: model.expectation.spread(q) for q in theory.QUANTITIES}, None,
                        "the expectation's, for a whole internal box")
    key = ("spreads", BoxParameters.from_metadata(metadata), tuple(separations))
    if key not in cache:
        from ..generation import generate

        seed = abs(int(metadata["parameters"]["seed"])) or 1
        seeds = [s for s in range(1_000_001, 1_000_002 + SIMULATED_BOXES) if s != seed]
        squares = {q: [] for q in theory.QUANTITIES}
        bands: dict = {}
        for s in seeds[:SIMULATED_BOXES]:
            box = generate(**key[1].arguments(), seed=s, extent="requested", threads=0)
            for q, values in measure(box).items():
                squares[q].append(float(values.sum()))
            measured = coh.measure(box, periodic=False, separations=separations)
            for k in measured.cross:
                bands.setdefault(k, []).append(coh.band_values(measured, k))
        # A few boxes estimate a spread to a quarter or so: never below twice
        # the whole box's, which a quarter of its area of independent lines
        # would give.
        whole = model.coherence
        ranges = coh._bands(len(whole.k1))
        cache[key] = _Spreads(
            {q: max(float(np.std(v, ddof=1)), 2.0 * model.expectation.spread(q))
             for q, v in squares.items()},
            {k: np.maximum(np.std(v, axis=0, ddof=1),
                           [2.0 * whole.band(k, lo, hi)[1] for lo, hi in ranges])
             for k, v in bands.items()},
            f"the larger of twice the whole internal box's and the spread over "
            f"{SIMULATED_BOXES} boxes of these parameters and other seeds (seeds "
            f"{seeds[0]}-{seeds[SIMULATED_BOXES - 1]}), for the requested extent")
    return cache[key]
