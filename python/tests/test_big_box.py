"""One box beyond 2^31 floats, 3 x 2^30 of them (12 GiB), through the package
and the C++ interface: 64-bit sizes and offsets from the amplitudes to the
transforms. Finite, zero-mean components whose variances lie within the
spread the discrete box predicts, and the same bits with fewer threads.
Skips, saying so, on a machine without the memory."""
from __future__ import annotations

import hashlib
import os
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import sarvelo
from sarvelo import theory

POINTS, LENGTHS = (1024, 512, 512), (4096.0, 2048.0, 2048.0)  # internal 1024^3, 4 m apart
PARAMETERS = dict(alpha_eps=0.1, length_scale=29.4, gamma=3.9, alias_correction=False)
FLOATS = 3 * POINTS[0] * (2 * POINTS[1]) * (2 * POINTS[2])
# The box, and beside it while it is made the library's planes, threads and
# transforms and the expectation's planes in flight (measured: a resident set
# of 13.5 GiB in all).
NEEDED = FLOATS * 4 + (3 << 29)


def available_bytes() -> int:
    try:
        with open("/proc/meminfo") as meminfo:
            for line in meminfo:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def component_digests(box: np.ndarray) -> list[str]:
    return [hashlib.sha256(memoryview(box[c]).cast("B")).hexdigest() for c in range(3)]


def chunked_moments(component: np.ndarray) -> tuple[bool, float, float]:
    """Whether every value is finite, the mean and the variance, in double
    precision, a slab of x at a time (no copy of the whole component)."""
    finite, total, squares = True, 0.0, 0.0
    for slab in np.array_split(component, 64):
        finite &= bool(np.isfinite(slab).all())
        wide = slab.astype(np.float64)
        total += float(wide.sum())
        squares += float(np.square(wide).sum())
    n = component.size
    mean = total / n
    return finite, mean, squares / n - mean * mean


@pytest.fixture(scope="module")
def enough_memory():
    assert FLOATS > 2**31
    have = available_bytes()
    if have < NEEDED:
        message = (f"SKIPPED: a box of {FLOATS} floats needs about {NEEDED / 2**30:.1f} GiB, "
                   f"this machine has {have / 2**30:.1f} GiB available")
        print(message)
        pytest.skip(message)


def test_a_box_beyond_2_to_the_31_floats(enough_memory):
    cores = len(os.sched_getaffinity(0))
    # The expectation (a minute of numpy on one core) alongside the boxes.
    with ThreadPoolExecutor(1) as pool:
        expected = pool.submit(theory.box_expectation, POINTS, LENGTHS, **PARAMETERS)
        moments = made_twice(cores)
        expectation = expected.result()
    for (finite, mean, variance), name in zip(moments, ("uu", "vv", "ww")):
        assert finite, name
        sigma = expectation.variance(name) ** 0.5
        assert abs(mean) < 1e-4 * sigma, (name, mean)
        assert abs(variance - expectation.variance(name)) < 4.5 * expectation.spread(name, 1), \
            (name, variance, expectation.variance(name), expectation.spread(name, 1))


def made_twice(cores: int) -> list[tuple[bool, float, float]]:
    """The box's moments, after checking that fewer threads give its bits."""
    box = sarvelo.generate(POINTS, LENGTHS, **PARAMETERS, seed=3, extent="internal", threads=0)
    assert box.shape == (3, 1024, 1024, 1024) and box.size == FLOATS
    digests = component_digests(box)
    moments = [chunked_moments(box[c]) for c in range(3)]
    del box
    fewer = sarvelo.generate(POINTS, LENGTHS, **PARAMETERS, seed=3, extent="internal",
                             threads=max(1, cores // 2))
    assert component_digests(fewer) == digests
    return moments
