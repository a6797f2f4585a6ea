"""The box-to-box spread of the mean squares of part of the internal box
(the written extent, a host's grid, one line), exactly, from the same walk
over the Fourier modes as the expectation: no extra boxes simulated.

The internal box is a stationary Gaussian field on its periodic grid, so the
mean product of components a and b over a part S of it varies from box to
box with (Isserlis)

    Var = 1 / |S|^2  sum over x, y in S of  R_aa(y - x) R_bb(y - x) + R_ab(y - x)^2,

R the covariance of the field: R_ab(d) = sum over the drawn modes of
w T_ab(k) cos(k.d). A part that holds every x of the box and a ny x nz block
laterally has n1 (ny - |dy|) (nz - |dz|) pairs at separation d, and the sum
over dx is n1 sum over k1 of A_aa(k1) conj A_bb(k1) (Parseval), A(k1; dy, dz)
the lateral transform of the modes at k1 (both signs of k1 folded into it).
Bin by bin along x this gives the variance of each bin's contribution.
"""
from __future__ import annotations

from collections.abc import Mapping, Sequence

import os

import numpy as np
from scipy import fft

from .. import theory
from .._box import BoxParameters

# Tensor components (of ModePlane.tensor) behind u-u, v-v, w-w and u-w.
_COMPONENTS = (0, 1, 2, 4)
_DIAGONAL = ("uu", "vv", "ww")
#: Lines (weight, row, column) of the internal box whose weighted sum a probe is.
Probe = Sequence[tuple[float, int, int]]
# Threads of the lateral transforms (the machine's cores are shared).
_WORKERS = max(1, min(8, os.cpu_count() or 1))
# Bins transformed together: bins 0 .. 31, 32 .. 63, ... (fewer for a large
# lateral grid, to bound the memory), whatever planes a walk visits.
_BINS_AT_ONCE = 32
_MODES_AT_ONCE = 1 << 17


def _pairs(points: int, period: int) -> np.ndarray:
    """Pairs of `points` consecutive indices whose difference is r modulo
    `period`, for r = 0 .. period - 1 (all of them when the block is the
    whole period)."""
    signed = np.fft.fftfreq(period, 1.0 / period)
    return sum(np.maximum(points - np.abs(signed + wrap), 0.0) for wrap in (-period, 0, period))


class PartSums:
    """Per bin of k1, the box-to-box variance of the mean square of u, v, w
    and the mean u-w product over a lateral block of the internal box, and
    over one line of it (a single point of the y-z plane); and for each
    probe, the expected mean square of u, v, w and its variance."""

    def __init__(self, parameters: BoxParameters, block: Sequence[int],
                 probes: Mapping[str, Probe] | None = None):
        (n1, n2, n3), _ = theory._internal_box(parameters.points, parameters.lengths)
        ny, nz = (int(v) for v in block)
        if not (1 <= ny <= n2 and 1 <= nz <= n3):
            raise ValueError(f"block: {ny} x {nz} points do not fit the internal {n2} x {n3}")
        self.sizes = (n1, n2, n3)
        self.nyquist = n1 // 2
        self.bins_at_once = max(1, min(_BINS_AT_ONCE, _MODES_AT_ONCE // (n2 * n3)))
        # Pairs at each lateral separation (modulo the period), over the
        # square of the points.
        self._pairs = _pairs(ny, n2)[:, None] * _pairs(nz, n3)[None, :] / float(ny * nz) ** 2
        bins = n1 // 2 + 1
        self.block = {q: np.zeros(bins) for q in theory.QUANTITIES}
        self.line = {q: np.zeros(bins) for q in theory.QUANTITIES}
        self._pending: list[theory.ModePlane] = []
        # A probe is a weighted sum of lines (a host's interpolation between
        # nodes): its covariance adds the lines' cross-covariances pair by pair.
        names = list(probes or {})
        self._probe_weights = np.zeros((len(names), n2, n3))
        for index, name in enumerate(names):
            for wi, yi, zi in probes[name]:
                for wj, yj, zj in probes[name]:
                    self._probe_weights[index, (yj - yi) % n2, (zj - zi) % n3] += wi * wj
        self._probe_names = names
        self._probe_lags = np.nonzero(self._probe_weights.any(axis=0))
        self._probe_matrix = self._probe_weights[:, self._probe_lags[0], self._probe_lags[1]].T
        self.probe_mean = {name: {q: np.zeros(bins) for q in _DIAGONAL} for name in names}
        self.probe_variance = {name: {q: np.zeros(bins) for q in _DIAGONAL} for name in names}

    def add(self, plane: theory.ModePlane) -> None:
        """One plane of :func:`sarvelo.theory.box_modes`; the planes of a bin
        must come together (the walk's mirrored pairs), and the sums of a bin
        do not depend on the other bins walked (a walk may be split by bins)."""
        if self._pending and plane.bin // self.bins_at_once != \
                self._pending[-1].bin // self.bins_at_once:
            self._flush()
        self._pending.append(plane)

    def merge(self, other: PartSums) -> None:
        """Adds the sums of a walk over other bins."""
        for q in theory.QUANTITIES:
            self.block[q] += other.block[q]
            self.line[q] += other.line[q]
        for name in self._probe_names:
            for q in _DIAGONAL:
                self.probe_mean[name][q] += other.probe_mean[name][q]
                self.probe_variance[name][q] += other.probe_variance[name][q]

    def result(self) -> PartSums:
        self._flush()
        return self

    def _flush(self) -> None:
        if not self._pending:
            return
        n2, n3 = self.sizes[1:]
        bins = sorted({plane.bin for plane in self._pending})
        row = {m: i for i, m in enumerate(bins)}
        times = np.array([1.0 if m in (0, self.nyquist) else 2.0 for m in bins])
        # A bin's lateral transform A = (C(k1) + conj C(-k1)) / 2, the real
        # part of C at k1 = 0 and the Nyquist plane (their own mirrors), C the
        # transform of a plane's real weights W: as conj C(-k1) is the
        # transform of W(-k1) at -k2, -k3, A is the transform of
        # (W(k1; k2, k3) + W(-k1; -k2, -k3)) / 2, one transform a bin.
        half = self._pending[0].mean_weight.shape[-1]
        mirror_rows = (-np.arange(n2) % n2)[:, None]
        mirror_columns = (-np.arange(half) % n3)[None, :]
        sums = np.zeros((len(bins), len(_COMPONENTS), n2, n3))
        for plane in self._pending:
            r = row[plane.bin]
            own = plane.bin in (0, self.nyquist)
            for c, component in enumerate(_COMPONENTS):
                weights = 0.5 * (plane.mean_weight * plane.tensor[component])
                if own or plane.k1 > 0.0:
                    sums[r, c, :, :half] += weights
                if own or plane.k1 < 0.0:
                    sums[r, c, mirror_rows, mirror_columns] += weights
        folded = fft.ifft2(sums, axes=(-2, -1), workers=_WORKERS) * (n2 * n3)
        square = folded.real ** 2 + folded.imag ** 2
        products = {"uu": 2.0 * square[:, 0], "vv": 2.0 * square[:, 1], "ww": 2.0 * square[:, 2],
                    "uw": np.real(folded[:, 0] * np.conj(folded[:, 2])) + square[:, 3]}
        for q, k in products.items():
            self.block[q][bins] += times * np.einsum("bij,ij->b", k, self._pairs)
            self.line[q][bins] += times * k[:, 0, 0]
        if self._probe_names:
            # The probes' few lateral lags only.
            values = folded[:, :3, self._probe_lags[0], self._probe_lags[1]] @ self._probe_matrix
            for index, name in enumerate(self._probe_names):
                for c, q in enumerate(_DIAGONAL):
                    value = values[:, c, index]
                    self.probe_mean[name][q][bins] += times * value.real
                    self.probe_variance[name][q][bins] += times * 2.0 * np.abs(value) ** 2
        self._pending = []
