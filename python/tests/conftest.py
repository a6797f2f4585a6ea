"""Shared helpers of the Python tests: the C library through ctypes and the
command-line tool, both found through the environment CTest sets."""
from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "support"))
import c_library  # noqa: E402  (the shared ctypes binding of the tests)
from cli_args import stated_once  # noqa: E402  (each option once, the last)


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
    return c_library.c_simulation(path)


@pytest.fixture(scope="session")
def cli() -> Path:
    """The command-line tool `sarvelo`; tests that need it skip without it."""
    path = os.environ.get("SARVELO_CLI")
    if not path or not Path(path).exists():
        pytest.skip("the command-line tool is not built (SARVELO_CLI unset or missing)")
    return Path(path)


def run_cli(cli: Path, *arguments: str) -> subprocess.CompletedProcess:
    return subprocess.run([str(cli), *arguments], capture_output=True, text=True, timeout=300)


def edit_metadata(change):
    """A damage of a box directory: `change(metadata)` edits its sarvelo.json
    in place."""
    def apply(directory):
        path = directory / "sarvelo.json"
        metadata = json.loads(path.read_text())
        change(metadata)
        path.write_text(json.dumps(metadata))

    return apply


# A small IEC box for the host-file tests: 16 x 4 x 8 points 4, 3 and 3.5 m
# apart, class B at 11.4 m/s on a 90 m hub.
HOST_POINTS, HOST_SPACING, HOST_HUB, HOST_SPEED = (16, 4, 8), (4.0, 3.0, 3.5), 90.0, 11.4
HOST_BOX = ["--points", "16,4,8", "--lengths", "64,12,28", "--turbulence-class", "B",
            "--wind-speed", "11.4", "--hub-height", "90", "--quiet"]


def host_box(out: Path, *arguments: str):
    """`sarvelo generate` of the small IEC box with `arguments` into `out`,
    read back: (box, metadata). Skips without the tool."""
    import sarvelo

    path = os.environ.get("SARVELO_CLI")
    if not path or not Path(path).exists():
        pytest.skip("the command-line tool is not built (SARVELO_CLI unset or missing)")
    result = run_cli(Path(path), "generate", *stated_once([*HOST_BOX, *arguments, "--out", out]))
    assert result.returncode == 0, result.stderr
    return sarvelo.read(out, with_metadata=True)
