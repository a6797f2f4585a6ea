"""The exported DoTheSimulationP through ctypes, for the Python tests of the
package and of the command-line tool: one binding of the C signature."""
from __future__ import annotations

import ctypes
from pathlib import Path

import numpy as np


def c_simulation(library: str | Path):
    """DoTheSimulationP of the shared library at `library`, as a function
    returning the whole internal box as a (3, nx, 2 ny, 2 nz) float32 array
    (filled with NaN first, so an unwritten float shows)."""
    function = ctypes.CDLL(str(library)).DoTheSimulationP
    f, i = ctypes.c_float, ctypes.c_int32
    function.argtypes = [f, f, f, i, i, i, ctypes.c_ubyte, f, f, f, i, ctypes.POINTER(f)]
    function.restype = None

    def simulate(points, lengths, *, alpha_eps, length_scale, gamma, seed, alias_correction=False):
        nx, ny, nz = points
        field = np.full((3, nx, 2 * ny, 2 * nz), np.nan, dtype=np.float32)
        function(*lengths, *points, int(alias_correction), alpha_eps, length_scale, gamma, seed,
                 field.ctypes.data_as(ctypes.POINTER(f)))
        return field

    return simulate
