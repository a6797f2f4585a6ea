"""Small boxes for the examples in the package's docstrings, whose doctests
run with the tests: made in a moment, written to temporary directories."""
from __future__ import annotations

import contextlib
import tempfile
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import numpy as np

#: A small box of the model: 16 x 4 x 4 points, 4 m apart.
SMALL = dict(points=(16, 4, 4), lengths=(64.0, 16.0, 16.0), alpha_eps=0.1, length_scale=10.0,
             gamma=3.9)


def small_box(seed: int = 1, **options: Any) -> np.ndarray:
    """The small box of `seed` (`options` as for :func:`sarvelo.generate`)."""
    from .generation import generate

    return generate(**SMALL, seed=seed, **options)


@contextlib.contextmanager
def written_box(**options: Any) -> Iterator[Path]:
    """A temporary directory holding the small box of seed 1 as the tool
    writes it (`options` as for :func:`sarvelo.write`: formats, site)."""
    from .hosts import write

    with tempfile.TemporaryDirectory() as folder:
        write(small_box(), folder, parameters={**SMALL, "seed": 1, "alias_correction": True},
              **options)
        yield Path(folder)


@contextlib.contextmanager
def small_manifest(seeds: str = "1-2") -> Iterator[Path]:
    """A CSV manifest of small boxes of `seeds` in a temporary directory."""
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "batch.csv"
        path.write_text("out,seeds,points,lengths,alpha_eps,length_scale,gamma\n"
                        f"box{{seed}},{seeds},16 4 4,64 16 16,0.1,10,3.9\n", encoding="utf-8")
        yield path
