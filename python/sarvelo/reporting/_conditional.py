"""The spread of a constrained box about its constraints, exactly: the box is
Gaussian with the covariance R of the library's internal box (from the walk
over its modes), and constraining it to data d at points c with noise s
leaves, at a point p, the conditional mean r_p^T (R_cc + s^2 I)^-1 d and the
conditional variance R_pp - r_p^T (R_cc + s^2 I)^-1 r_p."""
from __future__ import annotations

from collections.abc import Sequence

import numpy as np

from .. import theory
from .._box import BoxParameters
from ..theory._discrete import TENSOR_COMPONENTS, _modes

#: Internal boxes up to this many points get the conditional spread (the
#: covariance of each pair of components is a transform of the whole box),
#: and constraint sets up to this many values (a dense solve).
LARGEST_BOX = 1 << 22
MOST_CONSTRAINTS = 3000


def covariances(parameters: BoxParameters, components: Sequence[int]) -> dict:
    """(a, b) -> R_ab(ix, iy, iz), the covariance of components a and b of
    the internal box at grid lags (a, b among `components`), or None for a
    box larger than LARGEST_BOX.

    Examples
    --------
    >>> from sarvelo._box import BoxParameters
    >>> from sarvelo import theory
    >>> from sarvelo.reporting._conditional import covariances
    >>> box = BoxParameters((16, 4, 4), (64.0, 16.0, 16.0), alpha_eps=0.1, length_scale=10.0,
    ...                     gamma=3.9)
    >>> r = covariances(box, [0])[0, 0]
    >>> e = theory.box_expectation(**box.arguments())
    >>> bool(abs(r[0, 0, 0] - e.variance("uu")) < 1e-12 * e.variance("uu"))
    True
    """
    (n1, n2, n3), _ = theory._internal_box(parameters.points, parameters.lengths)
    if n1 * n2 * n3 > LARGEST_BOX:
        return None
    pairs = [(a, b) for a in components for b in components if a <= b]
    index = {pair: TENSOR_COMPONENTS.index(pair) for pair in pairs}
    half = n3 // 2 + 1
    weights = {pair: np.zeros((n1, n2, n3)) for pair in pairs}
    dk1 = 2.0 * np.pi / float(theory._internal_box(parameters.points, parameters.lengths)[1][0])
    for plane, _ in _modes(parameters):
        i1 = int(round(plane.k1 / dk1)) % n1
        for pair in pairs:
            weights[pair][i1, :, :half] += plane.mean_weight * plane.tensor[index[pair]]
    result = {}
    for (a, b), w in weights.items():
        result[a, b] = result[b, a] = np.fft.ifftn(w).real * (n1 * n2 * n3)
    return result


def conditional(covariance: dict, shape: Sequence[int], constraints: Sequence[tuple[int, ...]],
                values: np.ndarray, noise: float, targets: Sequence[tuple[int, ...]]):
    """The conditional mean and standard deviation at `targets` given
    `values` at `constraints`, each point (component, ix, iy, iz) of the
    internal box of `shape` (n1, n2, n3).

    Examples
    --------
    >>> import numpy as np
    >>> from sarvelo.reporting._conditional import conditional
    >>> r = {(0, 0): np.array([[[1.0]], [[0.5]]])}  # two planes, correlation 0.5
    >>> mean, sd = conditional(r, (2, 1, 1), [(0, 0, 0, 0)], np.array([2.0]), 0.0,
    ...                        [(0, 0, 0, 0), (0, 1, 0, 0)])
    >>> [round(float(v), 6) for v in (*mean, *sd)]
    [2.0, 1.0, 0.0, 0.866025]
    """
    def between(first, second):
        first, second = np.asarray(first), np.asarray(second)
        lags = [(second[None, :, k] - first[:, None, k]) % shape[k - 1] for k in (1, 2, 3)]
        out = np.empty((len(first), len(second)))
        for (a, b), r in covariance.items():
            where = (first[:, None, 0] == a) & (second[None, :, 0] == b)
            out[where] = r[lags[0][where], lags[1][where], lags[2][where]]
        return out

    system = between(constraints, constraints) + noise * noise * np.eye(len(constraints))
    cross = between(constraints, targets)
    solved = np.linalg.solve(system, np.column_stack([values, cross]))
    mean = cross.T @ solved[:, 0]
    own = np.array([covariance[c, c][0, 0, 0] for c, *_ in targets])
    variance = own - np.einsum("ij,ij->j", cross, solved[:, 1:])
    return mean, np.sqrt(np.maximum(variance, 0.0))


def sensor_bands(parameters: BoxParameters, box: np.ndarray, data: dict, speed: float,
                 dx: float, noise: float, sensors: Sequence[tuple[float, float, int, int]]):
    """For each sensor (first time, last time, row, column) of a constrained
    box: the times about its data, the box's u there, and u's conditional
    mean and standard deviation given every constraint; None (with the
    reason) where the box or the constraints are too many for the exact sums."""
    (n1, n2, n3), _ = theory._internal_box(parameters.points, parameters.lengths)
    names = [c for c in ("u", "v", "w") if c in data]
    rows = len(data["time"])
    if rows * len(names) > MOST_CONSTRAINTS:
        return None, (f"{rows * len(names)} constrained values are more than the "
                      f"{MOST_CONSTRAINTS} the page's exact conditional spread solves for")
    covariance = covariances(parameters, [("u", "v", "w").index(c) for c in names])
    if covariance is None:
        return None, f"the internal box has more than {LARGEST_BOX} points"
    ix = np.rint(-speed * data["time"] / dx).astype(int) % n1
    iy = np.rint(data["y"] / (float(parameters.lengths[1]) / parameters.points[1])).astype(int)
    iz = np.rint(data["z"] / (float(parameters.lengths[2]) / parameters.points[2])).astype(int)
    points = [(("u", "v", "w").index(c), x, y, z) for c in names
              for x, y, z in zip(ix, iy, iz)]
    values = np.concatenate([data[c] for c in names])
    bands = []
    for first, last, row, column in sensors:
        margin = 0.25 * (last - first) + 4.0 * dx / speed
        times = np.linspace(first - margin, last + margin, 300)
        planes = np.rint(-speed * times / dx).astype(int) % n1
        mean, sd = conditional(covariance, (n1, n2, n3), points, values, noise,
                               [(0, x, row, column) for x in planes])
        bands.append((times, box[0, planes, row, column].astype(float), mean, sd))
    return bands, ""
