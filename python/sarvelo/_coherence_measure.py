"""Co-coherence as a box shows it: cross-spectra between lines along x a few
grid steps apart, from the transforms along x of the box's lines, and the
separations, axes and components the model and the measurement share."""
from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np

from .check import _bands, bin_weights

#: Separations shown and checked, in grid steps.
SEPARATIONS = (1, 2, 4, 8)
AXES = ("y", "z")
COMPONENTS = ("u", "v", "w")

Key = tuple[str, str, int]  # (component, axis, separation in steps)


def _keys(separations: Sequence[int]) -> list[Key]:
    return [(c, a, s) for c in COMPONENTS for a in AXES for s in separations]


@dataclass
class MeasuredCoherence:
    """Mean squares and mean products of points apart, per bin of k1, as
    :func:`measure` finds them (summed over boxes: divide by `boxes`)."""

    auto: dict[Key, np.ndarray]  # mean square of the lines in the pairs of `key`
    cross: dict[Key, np.ndarray]
    boxes: int = 0

    def coherence(self, key: Key) -> np.ndarray:
        return self.cross[key][1:] / self.auto[key][1:]

    def band(self, key: Key, low: int, high: int) -> float:
        return float(self.cross[key][low:high].sum() / self.auto[key][low:high].sum())


def measure(
    box: np.ndarray,
    *,
    periodic: bool,
    separations: Sequence[int] = SEPARATIONS,
    into: MeasuredCoherence | None = None,
) -> MeasuredCoherence:
    """Cross-spectra between lines along x of a box a few grid steps apart.

    Args:
        box: (3, nx, ny, nz) array.
        periodic: the box is a whole internal box, periodic along y and z, so
            that every line has a partner (wrapping round); otherwise only
            pairs that lie inside the box are used.
        separations: in grid steps.
        into: add this box to an earlier measurement.

    Examples
    --------
    >>> from sarvelo import coherence
    >>> from sarvelo._examples import small_box
    >>> measured = coherence.measure(small_box(), periodic=False, separations=(1,))
    >>> sorted(measured.cross)[:2]
    [('u', 'y', 1), ('u', 'z', 1)]
    """
    n1, ny, nz = box.shape[1:]
    weight = bin_weights(n1)[:, None, None]
    result = into or MeasuredCoherence({}, {})
    for index, c in enumerate(COMPONENTS):
        transform = np.fft.rfft(box[index].astype(np.float64), axis=0)
        power = transform.real**2 + transform.imag**2
        for axis_index, axis in ((1, "y"), (2, "z")):
            size = (ny, nz)[axis_index - 1]
            for s in separations:
                if s >= size:
                    raise ValueError(f"separations: {s} steps do not fit {size} points along {axis}")
                if periodic:
                    partner = np.roll(transform, -s, axis=axis_index)
                    first, second, pair_power = transform, partner, power
                    auto = pair_power
                else:
                    cut = [slice(None)] * 3
                    cut[axis_index] = slice(None, size - s)
                    first = transform[tuple(cut)]
                    cut[axis_index] = slice(s, None)
                    second = transform[tuple(cut)]
                    auto = 0.5 * (first.real**2 + first.imag**2 + second.real**2
                                  + second.imag**2)
                product = first.real * second.real + first.imag * second.imag
                key = (c, axis, s)
                cross = (product * weight).mean(axis=(1, 2))
                mean_square = (auto * weight).mean(axis=(1, 2))
                result.cross[key] = result.cross.get(key, 0.0) + cross
                result.auto[key] = result.auto.get(key, 0.0) + mean_square
    result.boxes += 1
    return result


def band_values(measured: MeasuredCoherence, key: Key) -> list[float]:
    """The measured co-coherence of `key` in each half-octave band of k1.

    Examples
    --------
    >>> from sarvelo import coherence
    >>> from sarvelo._examples import small_box
    >>> box = small_box(seed=2, extent="internal")
    >>> measured = coherence.measure(box, periodic=True, separations=(1, 2))
    >>> values = coherence.band_values(measured, ("w", "z", 2))
    >>> all(-1.0 <= c <= 1.0 for c in values)
    True
    """
    return [measured.band(key, low, high) for low, high in _bands(len(measured.cross[key]))]
