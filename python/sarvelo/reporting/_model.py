"""What a report compares a box with: the discrete-box expectation, the
coherence and the continuous model of its parameters, and the spreads for
the extent it was written at; computed once per parameter set."""
from __future__ import annotations

import math
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any

import numpy as np

from .. import coherence as coh
from .. import theory
from .._box import BoxParameters
from ..theory._discrete import _ExpectationSums, _modes, mirrored_pairs
from . import _render
from ._part import PartSums


@dataclass
class _Model:
    """The expectations of one parameter set, shared by the boxes of a batch."""

    expectation: theory.BoxExpectation
    coherence: coh.CoherenceExpectation
    variances: dict[str, float]
    part: PartSums  # the spreads of the written block's mean squares, and of one line
    curves: dict = field(default_factory=dict)  # the continuous model's, once drawn


def _model(box: BoxParameters, cache: dict, *, block: Sequence[int] | None = None,
           separations: Sequence[int] = coh.SEPARATIONS, probes: Mapping | None = None,
           progress=None) -> _Model:
    """The model of a box whose written part is `block` (ny x nz of the
    internal box; None: all of it), with the coherence at `separations`
    (grid steps) and the expected mean squares of `probes` (weighted lines,
    as :class:`PartSums` takes them): one walk over the internal box's modes."""
    internal = theory._internal_box(box.points, box.lengths)[0]
    block = tuple(block) if block is not None else internal[1:]
    probes = dict(probes or {})
    key = (box, block, tuple(separations), tuple((k, tuple(v)) for k, v in probes.items()))
    if key not in cache:
        sums, coherence, part = _walk(box, block, separations, probes, progress)
        cache[key] = _Model(sums.result(), coherence.result(),
                            theory.variances(**box.turbulence, eddy_lifetime="rational"),
                            part.result())
    return cache[key]


def _walk_bins(box: BoxParameters, block, separations, probes, bins: range | None,
               threads: int | None = None, progress=None):
    """The walk's sums over the planes of `bins` (None: all)."""
    sums = _ExpectationSums(box)
    coherence = coh._CoherenceSums(box, separations)
    part = PartSums(box, block, probes)
    order = mirrored_pairs if bins is None else (lambda n1: [
        i1 for i1 in mirrored_pairs(n1) if min(i1 - 1, n1 + 1 - i1) in bins])
    planes = sums.sizes[0]
    for done, (plane, cells) in enumerate(_modes(box, order, threads)):
        sums.add(plane, cells)
        coherence.add(plane)
        part.add(plane)
        if progress is not None and done % 1024 == 1023:
            progress(f"the model's expectation: plane {done + 1} of {planes}")
    part.result()
    return sums, coherence, part


def _walk(box: BoxParameters, block, separations, probes, progress=None):
    """The walk's sums: split by bins over forked processes (a bin's sums do
    not depend on the others', so the bits are those of one walk), or here."""
    n1 = theory._internal_box(box.points, box.lengths)[0][0]
    step = PartSums(box, block).bins_at_once
    chunks = -(-(n1 // 2 + 1) // step)
    processes = _render.workers(chunks)
    if processes <= 1:
        return _walk_bins(box, block, separations, probes, None, progress=progress)
    # Whole chunks of the part's sums to each process, about as many planes each.
    edges = [round(chunks * i / processes) * step for i in range(processes + 1)]
    ranges = [range(lo, min(hi, n1 // 2 + 1)) for lo, hi in zip(edges, edges[1:])]

    def arrived(index, _):
        if progress is not None:
            progress(f"the model's expectation: part {index + 1} of {processes} done")

    parts = _render.run_all(lambda i: _walk_bins(box, block, separations, probes, ranges[i],
                                                 threads=1), processes, processes, arrived)
    sums, coherence, part = parts[0]
    for other in parts[1:]:
        sums.merge(other[0])
        coherence.merge(other[1])
        part.merge(other[2])
    return sums, coherence, part


@dataclass
class _Spreads:
    """Spreads of one box's statistics, for the extent it was written at."""

    mean_square: dict[str, float]  # quantity -> standard deviation of its mean square
    coherence: dict | None  # key -> per band; None: those of the expectation (whole box)
    how: str


def _spreads(metadata: Mapping[str, Any], model: _Model) -> _Spreads:
    """The spreads of the written box's statistics. A whole internal box has
    the expectation's. For part of it, the mean squares' spreads are exact
    (:class:`PartSums`); a band's co-coherence spread is the whole box's,
    scaled by the exact ratio of the part's to the whole box's spread of the
    band's mean square of that component (the lines of the part are fewer,
    and not independent)."""
    e = model.expectation
    if metadata["extent"] == "internal":
        return _Spreads({q: e.spread(q) for q in theory.QUANTITIES}, None,
                        "the expectation's, for a whole internal box")
    part = model.part
    whole = model.coherence
    ranges = coh._bands(len(whole.k1))
    names = dict(zip(coh.COMPONENTS, ("uu", "vv", "ww")))
    coherence = {}
    for key in whole.cross:
        q = names[key[0]]
        coherence[key] = np.array([
            whole.band(key, lo, hi)[1] * math.sqrt(
                part.block[q][lo:hi].sum() / max(e.box_variance[q][lo:hi].sum(), 1e-300))
            for lo, hi in ranges])
    return _Spreads(
        {q: math.sqrt(float(part.block[q].sum())) for q in theory.QUANTITIES}, coherence,
        "exact for the written part of the internal box (its lines are fewer and not "
        "independent); for a band's co-coherence, the whole box's spread scaled by the "
        "exact ratio of the part's to the whole box's spread of that band's mean square")
