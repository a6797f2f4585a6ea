"""The parameters that describe one box of the library, checked once: the
value that generation, the constraints, the expectation and the coherence of
a box all take, with the one default of alias correction."""
from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any

from . import _checks
from ._values import DEFAULT_ALIAS_CORRECTION


@dataclass(frozen=True)
class BoxParameters:
    """One box: its grid, its turbulence and whether aliases are added.

    The same arguments describe the same box wherever they go:
    :func:`sarvelo.generate`, :func:`sarvelo.constrain`,
    :func:`sarvelo.theory.box_expectation`, :func:`sarvelo.theory.box_modes`
    and :func:`sarvelo.coherence.coherence_expectation` all take them, with
    alias correction on unless turned off, as ``sarvelo generate`` has it.

    Attributes:
        points: grid points (nx, ny, nz).
        lengths: box lengths (lx, ly, lz) in metres.
        alpha_eps: spectral level alpha epsilon^(2/3), m^(4/3)/s^2.
        length_scale: turbulence length scale L, metres.
        gamma: shear distortion parameter Gamma.
        alias_correction: add the 24 nearest lateral aliases to each tensor.

    Examples
    --------
    >>> from sarvelo import BoxParameters
    >>> box = BoxParameters((64, 8, 8), (256.0, 32.0, 32.0), alpha_eps=0.1,
    ...                     length_scale=10.0, gamma=3.9)
    >>> box.alias_correction
    True
    >>> sorted(box.arguments())
    ['alias_correction', 'alpha_eps', 'gamma', 'length_scale', 'lengths', 'points']
    >>> BoxParameters((64, 8), (256.0, 32.0, 32.0), alpha_eps=0.1, length_scale=10.0,
    ...               gamma=3.9)
    Traceback (most recent call last):
    ...
    ValueError: points must hold three numbers (x, y, z), got 2
    """

    points: tuple[int, int, int]
    lengths: tuple[float, float, float]
    alpha_eps: float
    length_scale: float
    gamma: float
    alias_correction: bool = DEFAULT_ALIAS_CORRECTION

    def __post_init__(self) -> None:
        sizes, lengths = _checks.grid(self.points, self.lengths)
        checked = dict(
            points=tuple(sizes), lengths=tuple(lengths),
            alpha_eps=_checks.float32("alpha_eps", self.alpha_eps),
            length_scale=_checks.float32("length_scale", self.length_scale),
            gamma=_checks.float32("gamma", self.gamma),
            alias_correction=_checks.flag("alias_correction", self.alias_correction))
        for name, value in checked.items():
            object.__setattr__(self, name, value)

    @classmethod
    def from_metadata(cls, metadata: Mapping[str, Any]) -> "BoxParameters":
        """The box a sarvelo.json describes (its ``parameters`` section).
        A Kaimal field's description (``parameters.model`` kaimal) holds no
        tensor box and raises ValueError."""
        p = metadata["parameters"]
        if p.get("model") == "kaimal":
            raise ValueError("metadata: a Kaimal field (parameters.model kaimal) has no tensor "
                             "box parameters; its model section describes it")
        return cls(p["points"], p["lengths"], alpha_eps=p["alpha_eps"],
                   length_scale=p["length_scale"], gamma=p["gamma"],
                   alias_correction=p["alias_correction"])

    def arguments(self) -> dict[str, Any]:
        """The keyword arguments of the functions that take a box."""
        return dict(points=self.points, lengths=self.lengths, alpha_eps=self.alpha_eps,
                    length_scale=self.length_scale, gamma=self.gamma,
                    alias_correction=self.alias_correction)

    @property
    def turbulence(self) -> dict[str, float]:
        """alpha_eps, length_scale and gamma, the model's arguments."""
        return dict(alpha_eps=self.alpha_eps, length_scale=self.length_scale, gamma=self.gamma)
