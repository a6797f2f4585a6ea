"""Shared helpers of the Python tests: the C library through ctypes and the
command-line tool, both found through the environment CTest sets."""
from __future__ import annotations

import ctypes
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest


def _library_path() -> Path | None:
    path = os.environ.get("SARVELO_LIBRARY")
    return Path(path) if path and Path(path).exists() else None


@pytest.fixture(scope="session")
def c_simulation():
    """DoTheSimulationP of libsarvelo.so, as a function returning the whole
    internal box as a (3, nx, 2 ny, 2 nz) float32 array."""
    path = _library_path()
    if path is None:
        pytest.skip("SARVELO_LIBRARY does not name the built libsarvelo.so")
    library = ctypes.CDLL(str(path))
    function = library.DoTheSimulationP
    function.restype = None
    function.argtypes = [ctypes.c_float] * 3 + [ctypes.c_int32] * 3 + [ctypes.c_ubyte] + [
        ctypes.c_float] * 3 + [ctypes.c_int32, ctypes.POINTER(ctypes.c_float)]

    def simulate(points, lengths, *, alpha_eps, length_scale, gamma, seed, alias_correction=False):
        nx, ny, nz = points
        field = np.full((3, nx, 2 * ny, 2 * nz), np.nan, dtype=np.float32)
        function(*lengths, *points, int(alias_correction), alpha_eps, length_scale, gamma, seed,
                 field.ctypes.data_as(ctypes.POINTER(ctypes.c_float)))
        return field

    return simulate


@pytest.fixture(scope="session")
def cli() -> Path:
    """The command-line tool `sarvelo`; tests that need it skip without it."""
    path = os.environ.get("SARVELO_CLI")
    if not path or not Path(path).exists():
        pytest.skip("the command-line tool is not built (SARVELO_CLI unset or missing)")
    return Path(path)


def run_cli(cli: Path, *arguments: str) -> subprocess.CompletedProcess:
    return subprocess.run([str(cli), *arguments], capture_output=True, text=True, timeout=300)
