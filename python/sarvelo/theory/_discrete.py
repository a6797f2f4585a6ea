"""The library's discrete box: the walk over the Fourier modes of its
internal periodic box, and the expectation and spread of one box's variances
and spectra."""
from __future__ import annotations

import math
import os
from collections import deque
from collections.abc import Callable, Iterator, Sequence
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

import numpy as np

from .._box import BoxParameters
from .._values import DEFAULT_ALIAS_CORRECTION
from ._cells import _isotropic_alias_sum, cell_averaged_tensor
from ._tensor import QUANTITIES, _tensor_components, eddy_lifetime_rational

_TWO_PI_FLOAT = np.float32(6.2831855)
_TWO_PI_WIDE = 6.2831854820251465  # the float 2 pi, widened


@dataclass(frozen=True)
class BoxExpectation:
    """Expected one-point statistics of one box of the library.

    The internal (periodic, laterally doubled) box is a Gaussian field whose
    Fourier modes are independent. Its spatial variance of u, v, w and u-w
    covariance split exactly into contributions of the wave numbers along x:
    bin m holds the modes with k1 = +-m dk1. For each quantity and bin this
    record holds the mean of that contribution over boxes and its variance
    from box to box, so that spectra and variances of many boxes can be
    compared with their statistical spread.

    Attributes:
        sizes: internal grid (n1, n2, n3).
        lengths: internal lengths (L1, L2, L3), metres.
        k1: wavenumber of bin m, m dk1 for m = 0 .. n1/2 (rad/m).
        mean: quantity name -> array over bins, expected contribution.
        box_variance: quantity name -> array over bins, variance of one box's
            contribution.
        near_origin_cells: number of visited wavenumbers that take the
            cell-averaged tensor.
    """

    sizes: tuple[int, int, int]
    lengths: tuple[float, float, float]
    k1: np.ndarray
    mean: dict[str, np.ndarray]
    box_variance: dict[str, np.ndarray]
    near_origin_cells: int

    @property
    def dk1(self) -> float:
        return 2.0 * math.pi / self.lengths[0]

    def variance(self, quantity: str) -> float:
        """Expected spatial variance (or u-w covariance) of one box."""
        return float(self.mean[quantity].sum())

    def spread(self, quantity: str, boxes: int = 1) -> float:
        """Standard deviation of the mean of `boxes` boxes' variance."""
        return math.sqrt(float(self.box_variance[quantity].sum()) / boxes)

    def spectrum(self, quantity: str) -> np.ndarray:
        """Expected two-sided spectrum F(k1) at k1[1:-1] (bins 0 < m < n1/2)."""
        return self.mean[quantity][1:-1] / (2.0 * self.dk1)


def _internal_box(
    points: Sequence[int], lengths: Sequence[float]
) -> tuple[tuple[int, int, int], np.ndarray]:
    n1, ny, nz = (int(p) for p in points)
    lx, ly, lz = (np.float32(v) for v in lengths)
    internal = np.array([lx, ly * np.float32(2.0), lz * np.float32(2.0)], dtype=np.float32)
    return (n1, ny + ny, nz + nz), internal


def _lateral_wavenumbers(n: int, length: np.float32) -> np.ndarray:
    """Wavenumbers of indices 1..n along x or y, as the library rounds them:
    signed wave number in double, scaled in double, rounded to float once."""
    i = np.arange(1, n + 1, dtype=float)
    m = np.fmod(i - 1.0 + float(n // 2), float(n)) - float(n // 2)
    return ((m * _TWO_PI_WIDE) / float(length)).astype(np.float32)


def _vertical_wavenumbers(n3: int, length: np.float32) -> np.ndarray:
    m3 = np.arange(0, n3 // 2 + 1, dtype=np.float32)
    return (m3 * _TWO_PI_FLOAT) / length


def _near_origin_limits(lengths: np.ndarray, length_scale: np.float32) -> np.ndarray:
    if lengths[0] == lengths[1] and lengths[1] == lengths[2]:
        return np.zeros(3, dtype=np.float32)
    s = length_scale * np.float32(12.566371)
    return np.array([3.0, s / lengths[1], s / lengths[2]], dtype=np.float32)


@dataclass(frozen=True)
class ModePlane:
    """The visited wavenumbers of the internal box at one k1, from :func:`box_modes`.

    Attributes:
        k1: the wavenumber along x (rad/m).
        bin: |signed wave number| along x, the bin of :class:`BoxExpectation`.
        k2, k3: wavenumbers of the plane, shapes (n2, 1) and (1, n3/2 + 1).
        tensor: the six tensor components the library uses there (Phi_11,
            Phi_22, Phi_33, Phi_12, Phi_13, Phi_23), each (n2, n3/2 + 1).
        mean_weight: what one unit of tensor adds to the box's mean square
            (0 where the library does not draw).
        variance_weight: what the square of one unit adds to the box-to-box
            variance of a mean square.
    """

    k1: float
    bin: int
    k2: np.ndarray
    k3: np.ndarray
    tensor: tuple[np.ndarray, ...]
    mean_weight: np.ndarray
    variance_weight: np.ndarray


#: (row, column) of the six tensor components of :class:`ModePlane`.
TENSOR_COMPONENTS = ((0, 0), (1, 1), (2, 2), (0, 1), (0, 2), (1, 2))


def box_modes(
    points: Sequence[int],
    lengths: Sequence[float],
    *,
    alpha_eps: float,
    length_scale: float,
    gamma: float,
    alias_correction: bool = DEFAULT_ALIAS_CORRECTION,
) -> Iterator[tuple[ModePlane, int]]:
    """The visited wavenumbers of the library's internal box, plane by plane
    along x, with the tensor the library uses at each of them.

    This is the walk behind :func:`box_expectation` (see there for the
    tensors and weights); any quadratic statistic of the box that splits over
    its Fourier modes (variances, spectra, cross-spectra between points) has
    its expectation and spread as sums over these planes.

    Yields:
        (plane, near-origin cells in it) for every k1 that draws a mode.

    Examples
    --------
    >>> from sarvelo import theory
    >>> planes = list(theory.box_modes((16, 4, 4), (64.0, 16.0, 16.0), alpha_eps=0.1,
    ...                                length_scale=10.0, gamma=3.9))
    >>> len(planes), planes[0][0].tensor[0].shape
    (16, (8, 5))
    """
    return _modes(BoxParameters(points, lengths, alpha_eps=alpha_eps, length_scale=length_scale,
                                gamma=gamma, alias_correction=alias_correction))


#: Planes whose tensors are evaluated together, at most, and the modes: a
#: large box's planes go a few at a time, so that the planes in flight on the
#: threads hold a bounded amount of memory.
_PLANES_AT_ONCE = 32
_MODES_AT_ONCE = 1 << 19
#: Threads that evaluate them, at most (the machine's cores are shared).
_THREADS = 8


def along_x(n1: int) -> range:
    """Planes i1 = 1 .. n1 in the order of the signed wave number's index."""
    return range(1, n1 + 1)


def mirrored_pairs(n1: int) -> list[int]:
    """Planes i1 = 1 .. n1 by bin: k1 = 0, then +m dk1 and -m dk1 together
    for m = 1 .. n1/2 - 1, then the Nyquist plane."""
    h1 = n1 // 2
    pairs = [i for m in range(1, h1) for i in (m + 1, n1 + 1 - m)]
    return [1, *pairs, h1 + 1] if n1 > 1 else [1]


def _computed_ahead(work: Callable[[Sequence[int]], list[np.ndarray]],
                    chunks: Sequence[Sequence[int]],
                    threads: int = _THREADS) -> Iterator[tuple[Sequence[int], list]]:
    """(chunk, work(chunk)) in order, computed on up to `threads` threads a
    few chunks ahead (numpy releases the interpreter's lock in its array loops)."""
    workers = max(1, min(threads, os.cpu_count() or 1, len(chunks)))
    if workers == 1:
        yield from ((chunk, work(chunk)) for chunk in chunks)
        return
    with ThreadPoolExecutor(workers) as pool:
        pending: deque = deque()
        for chunk in chunks:
            pending.append((chunk, pool.submit(work, chunk)))
            if len(pending) > workers:
                done, future = pending.popleft()
                yield done, future.result()
        while pending:
            done, future = pending.popleft()
            yield done, future.result()


def _modes(parameters: BoxParameters, order: Callable[[int], Sequence[int]] = along_x,
           threads: int | None = None) -> Iterator[tuple[ModePlane, int]]:
    alpha_eps, length_scale, gamma = parameters.alpha_eps, parameters.length_scale, parameters.gamma
    (n1, n2, n3), box = _internal_box(parameters.points, parameters.lengths)
    length = np.float32(length_scale)
    limits = _near_origin_limits(box, length)
    l1, l2, l3 = (float(v) for v in box)
    t_sq = 2.0 * (2.0 * math.pi) ** 3 / (l1 * l2 * l3)
    alias_steps = (2.0 * math.pi * n2 / l2, 2.0 * math.pi * n3 / l3)

    k1_all = _lateral_wavenumbers(n1, box[0])
    k2_all = _lateral_wavenumbers(n2, box[1])
    k3_all = _vertical_wavenumbers(n3, box[2])
    h1, h2, h3 = n1 // 2, n2 // 2, n3 // 2
    i2 = np.arange(1, n2 + 1)[:, None]
    i3 = np.arange(1, h3 + 2)[None, :]
    on_plane = (i3 == 1) | (i3 == h3 + 1)
    near2 = limits[1] > np.abs(k2_all * length)
    near3 = limits[2] > np.abs(k3_all * length)
    k2 = k2_all.astype(float)[:, None]
    k3 = k3_all.astype(float)[None, :]
    lifetime = eddy_lifetime_rational

    def plane_rule(i1: int) -> tuple[np.ndarray, np.ndarray]:
        """Which points of plane i1 are drawn, and which are their own mirror:
        of the planes i3 = 1 and n3/2 + 1 some are drawn, the others are
        conjugate mirrors."""
        edge1 = i1 == 1 or i1 == h1 + 1
        if 2 <= i1 <= h1:
            plane_visited = np.ones((n2, 1), dtype=bool)
        elif edge1:
            plane_visited = i2 <= h2 + 1
        else:
            plane_visited = np.zeros((n2, 1), dtype=bool)
        visited = np.where(on_plane, plane_visited, True)
        if i1 == 1:
            visited = visited & ~((i2 == 1) & (i3 == 1))
        return visited, on_plane & edge1 & ((i2 == 1) | (i2 == h2 + 1))

    def chunk_tensors(chunk: Sequence[int]) -> list[np.ndarray]:
        k1_chunk = k1_all[np.array(chunk) - 1].astype(float)[:, None, None]
        tensors = list(_tensor_components(k1_chunk, k2[None], k3[None], alpha_eps,
                                          length_scale, gamma, lifetime))
        if parameters.alias_correction:
            aliases = _isotropic_alias_sum(k1_chunk, k2[None], k3[None], alias_steps,
                                           alpha_eps, length_scale)
            tensors = [a + b for a, b in zip(tensors, aliases)]
        return tensors

    planes = [i1 for i1 in order(n1) if plane_rule(i1)[0].any()]
    at_once = max(1, min(_PLANES_AT_ONCE, _MODES_AT_ONCE // (n2 * (h3 + 1))))
    chunks = [planes[i:i + at_once] for i in range(0, len(planes), at_once)]
    # The tensors of a few dozen planes at once (the same operations on each
    # wavenumber as plane by plane, without the per-call overhead), on a few
    # threads ahead of the planes handed out.
    for chunk, tensors in _computed_ahead(chunk_tensors, chunks,
                                          _THREADS if threads is None else threads):
        for index, i1 in enumerate(chunk):
            k1 = float(k1_all[i1 - 1])
            visited, self_conjugate = plane_rule(i1)
            p = [t[index] for t in tensors]
            near = (
                (limits[0] > abs(np.float32(k1) * length)) & near2[:, None] & near3[None, :]
                & visited
            )
            near_cells = 0
            for j, m in zip(*np.nonzero(near)):
                cell = cell_averaged_tensor(
                    (k1, k2_all[j], k3_all[m]), box, alpha_eps=alpha_eps,
                    length_scale=length_scale, gamma=gamma, eddy_lifetime="rational",
                )
                for c, (r, s) in enumerate(TENSOR_COMPONENTS):
                    p[c][j, m] = cell[r, s]
                near_cells += 1

            mean_weight = np.where(visited, np.where(self_conjugate, 0.25, 1.0), 0.0) * t_sq
            variance_weight = np.where(visited, np.where(self_conjugate, 1.0 / 16.0, 0.5),
                                       0.0) * (t_sq * t_sq)
            m1 = min(i1 - 1, n1 - (i1 - 1))  # |signed wave number|, the bin
            yield ModePlane(k1, m1, k2, k3, tuple(p), mean_weight, variance_weight), near_cells


def box_expectation(
    points: Sequence[int],
    lengths: Sequence[float],
    *,
    alpha_eps: float,
    length_scale: float,
    gamma: float,
    alias_correction: bool = DEFAULT_ALIAS_CORRECTION,
) -> BoxExpectation:
    """The expectation for one box of the library, bin by bin along x.

    The box is the library's internal periodic box (points (nx, 2 ny, 2 nz),
    lengths (lx, 2 ly, 2 lz)). Each visited wavenumber of its half spectrum
    draws a complex Gaussian vector with covariance 2 t^2 T(k), t^2 =
    2 (2 pi)^3 / (L1 L2 L3), and its conjugate mirror fills the other half;
    the 7 self-conjugate points keep only the real part. T is the tensor the
    library uses there, evaluated here in double precision with the library's
    rational eddy lifetime:

    - away from the origin, Phi(k) (plus the isotropic tensors at the 24
      nearest lateral aliases with `alias_correction`);
    - at the wavenumbers the library marks as near the origin (|k1 L| < 3
      and within two lateral cells of k2 = k3 = 0, on a box that is not a
      cube), the sinc^2-weighted cell average of :func:`cell_averaged_tensor`,
      integrated here by graded Gauss-Legendre rules instead of the library's
      adaptive cubature (whose tolerance is 0.25 per cent).

    The spatial variance of component a is then the sum over the modes of
    t^2 T_aa (t^2 T_aa / 4 for a self-conjugate one), and its box-to-box
    variance the sum of t^4 (T_aa T_bb + T_ab^2) / 2 (/ 16).

    Args:
        points, lengths: as for :func:`sarvelo.generate`.
        alpha_eps, length_scale, gamma, alias_correction: as there.

    Returns:
        A :class:`BoxExpectation`.

    Examples
    --------
    >>> from sarvelo import theory
    >>> e = theory.box_expectation((16, 4, 4), (64.0, 16.0, 16.0), alpha_eps=0.1,
    ...                            length_scale=10.0, gamma=3.9)
    >>> e.sizes, len(e.k1), bool(0 < e.variance("uu") < theory.variances(
    ...     alpha_eps=0.1, length_scale=10.0, gamma=3.9)["uu"])
    ((16, 8, 8), 9, True)
    """
    parameters = BoxParameters(points, lengths, alpha_eps=alpha_eps, length_scale=length_scale,
                               gamma=gamma, alias_correction=alias_correction)
    sums = _ExpectationSums(parameters)
    for plane, cells in _modes(parameters):
        sums.add(plane, cells)
    return sums.result()


class _ExpectationSums:
    """The sums of :func:`box_expectation`, plane by plane of the walk."""

    def __init__(self, parameters: BoxParameters):
        (n1, n2, n3), box = _internal_box(parameters.points, parameters.lengths)
        self.sizes, self.lengths = (n1, n2, n3), tuple(float(v) for v in box)
        bins = n1 // 2 + 1
        self.mean = {name: np.zeros(bins) for name in QUANTITIES}
        self.box_variance = {name: np.zeros(bins) for name in QUANTITIES}
        self.near_cells = 0

    def add(self, plane: ModePlane, near_cells: int) -> None:
        self.near_cells += near_cells
        p = plane.tensor
        terms = {"uu": (p[0], p[0], p[0]), "vv": (p[1], p[1], p[1]), "ww": (p[2], p[2], p[2]),
                 "uw": (p[4], p[0], p[2])}
        for name, (pab, paa, pbb) in terms.items():
            self.mean[name][plane.bin] += float(np.sum(plane.mean_weight * pab))
            self.box_variance[name][plane.bin] += float(
                np.sum(plane.variance_weight * (paa * pbb + pab * pab)))

    def merge(self, other: _ExpectationSums) -> None:
        """Adds the sums of a walk over other bins."""
        self.near_cells += other.near_cells
        for name in QUANTITIES:
            self.mean[name] += other.mean[name]
            self.box_variance[name] += other.box_variance[name]

    def result(self) -> BoxExpectation:
        bins = len(self.mean["uu"])
        dk1 = 2.0 * math.pi / self.lengths[0]
        return BoxExpectation(sizes=self.sizes, lengths=self.lengths, k1=np.arange(bins) * dk1,
                              mean=self.mean, box_variance=self.box_variance,
                              near_origin_cells=self.near_cells)
