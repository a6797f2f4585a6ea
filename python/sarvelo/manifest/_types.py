"""A batch as its manifest gives it: a box with every value as the library
receives it, an entry that gives no box, and the manifest's errors."""
from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path

from .. import _core
from .._values import DEFAULT_ALIAS_CORRECTION

_DIRECT = ("alpha_eps", "length_scale", "gamma")
_IEC_ROUTE = ("sigma1", "turbulence_class")  # the fields that choose the IEC route
#: The fields of a box, the same as the keys of ``sarvelo generate --config``.
FIELDS = tuple(_core.BOX_FIELDS)


class ManifestError(ValueError):
    """A manifest that cannot be read at all: missing, unparsable, or of a
    shape no entry can be taken from."""


class _FieldError(ValueError):
    def __init__(self, field_name: str, message: str) -> None:
        super().__init__(message)
        self.field = field_name


@dataclass(frozen=True)
class BoxSpec:
    """One box of a batch, with every value as the library receives it
    (floats already rounded to single precision)."""

    label: str  # where the manifest states it, for messages
    name: str
    seed: int
    out: Path  # absolute
    points: tuple[int, int, int]
    lengths: tuple[float, float, float]
    alpha_eps: float
    length_scale: float
    gamma: float
    alias_correction: bool = DEFAULT_ALIAS_CORRECTION
    extent: str = "requested"
    sigma1: float | None = None  # the requested sigma_u when given through the IEC helper
    choice: str = ""  # host files, site, provenance and adjustments (the library's JSON text)
    # Time series the box passes through: file (absolute), wind_speed (m/s),
    # noise (m/s or None for the default) and subtract_series_mean; or None.
    constraints: tuple | None = None
    maths: str = "portable"  # the maths library behind the bits: portable or system
    # The model of the field: tensor (a box of alpha_eps, length_scale and
    # gamma) or kaimal (a Kaimal field on the load case's grid, which the
    # choice describes; the tensor parameters are 0 and play no part).
    model: str = "tensor"

    def constraint_arguments(self) -> dict | None:
        """The constraints as the box writer takes them."""
        if self.constraints is None:
            return None
        file, wind_speed, noise, subtract = self.constraints
        return dict(file=str(file), wind_speed=wind_speed, noise=noise,
                    subtract_series_mean=subtract)

    @property
    def parameter_key(self) -> tuple:
        """Everything the amplitudes of the box depend on: equal keys differ
        only by seed."""
        return (self.points, self.lengths, self.alpha_eps, self.length_scale, self.gamma,
                self.alias_correction)

    @property
    def series_key(self) -> tuple:
        """Everything the files of the box depend on but the seed: boxes of
        equal keys can come from one series."""
        return (*self.parameter_key, self.extent, self.choice, self.constraints, self.maths,
                self.model)


@dataclass(frozen=True)
class EntryError:
    """A manifest entry that gives no box: which entry, which field, why."""

    label: str
    field: str | None
    message: str
    name: str = ""
    seed: int | None = None

    def __str__(self) -> str:
        return f"{self.label}: {self.field}: {self.message}" if self.field else \
            f"{self.label}: {self.message}"


@dataclass
class Manifest:
    """The boxes and the entry errors of a manifest, in the manifest's order."""

    path: Path
    items: list[BoxSpec | EntryError] = field(default_factory=list)

    @property
    def boxes(self) -> list[BoxSpec]:
        return [item for item in self.items if isinstance(item, BoxSpec)]

    @property
    def errors(self) -> list[EntryError]:
        return [item for item in self.items if isinstance(item, EntryError)]
