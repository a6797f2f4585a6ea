"""Where a box's samples came from. A box :func:`sarvelo.generate` made, or
one :func:`sarvelo.read` loaded from the verified files of a generated box,
carries the parameters it was made with and the SHA-256 of each component;
:func:`sarvelo.write` records a box as generated with its parameters only
when it still holds those samples and is written under those parameters,
and as user samples otherwise."""
from __future__ import annotations

import hashlib
from collections.abc import Mapping
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any

import numpy as np

@dataclass(frozen=True)
class Provenance:
    """The box the library made: its parameters as sarvelo.json records them
    (floats as float32), the extent and maths, and each component's SHA-256
    as little-endian float32."""

    parameters: tuple
    extent: str
    maths: str
    digests: tuple[str, str, str]


class GeneratedBox(np.ndarray):
    """A numpy array of a box with the provenance of its samples: views,
    copies and results of arithmetic are plain arrays of unknown origin."""

    provenance: Provenance | None = None

    def __array_finalize__(self, obj: Any) -> None:
        self.provenance = None


def _key(p: Mapping[str, Any]) -> tuple:
    f32 = lambda v: float(np.float32(v))  # noqa: E731
    return (tuple(int(n) for n in p["points"]), tuple(f32(v) for v in p["lengths"]),
            f32(p["alpha_eps"]), f32(p["length_scale"]), f32(p["gamma"]), int(p["seed"]),
            bool(p["alias_correction"]))


def digests(box: np.ndarray) -> tuple[str, str, str]:
    """SHA-256 of each component as little-endian float32, on three threads
    (hashlib lets go of the interpreter lock)."""
    def one(c: int) -> str:
        data = np.ascontiguousarray(box[c], dtype="<f4")
        return hashlib.sha256(memoryview(data.reshape(-1)).cast("B")).hexdigest()
    with ThreadPoolExecutor(3) as pool:
        return tuple(pool.map(one, range(3)))


def mark(box: np.ndarray, parameters: Mapping[str, Any], extent: str, maths: str,
         known: tuple[str, str, str] | None = None) -> GeneratedBox:
    """`box` (not copied) as the generated box of these parameters; `known`:
    its digests when they are already at hand."""
    marked = box.view(GeneratedBox)
    marked.provenance = Provenance(_key(parameters), extent, maths, known or digests(box))
    return marked


def generated(box: Any, parameters: Mapping[str, Any], extent: str, maths: str) -> bool:
    """True when `box` is a box the library made with these parameters and
    maths, holding its samples still, written at this extent (a requested box
    can be written from the internal box it is part of)."""
    provenance = getattr(box, "provenance", None)
    if not isinstance(box, GeneratedBox) or provenance is None:
        return False
    if provenance.parameters != _key(parameters) or provenance.maths != maths:
        return False
    if provenance.extent != extent and not (provenance.extent == "internal"
                                            and extent == "requested"):
        return False
    return digests(box) == provenance.digests
