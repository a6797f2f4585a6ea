"""sarvelo.check: passes for the library's boxes, fails for boxes that are
wrong in the ways that matter, and runs from the command line."""
from __future__ import annotations

import os
import subprocess
import sys

import numpy as np
import pytest

import sarvelo
from sarvelo import check

BOX = dict(points=(128, 16, 16), lengths=(512.0, 64.0, 64.0), alpha_eps=0.1, length_scale=10.0)
SEEDS = range(1, 9)


def boxes(gamma, scale=1.0):
    for seed in SEEDS:
        yield scale * sarvelo.generate(**BOX, gamma=gamma, seed=seed, extent="internal")


def test_library_boxes_pass():
    result = check.check(**BOX, gamma=3.9, seeds=8, progress=False)
    assert result.passed, result.table()
    assert result.boxes == 8 and len(result.rows) == 4
    assert set(result.bands) == {"F11", "F22", "F33", "F13"}
    assert "PASS" in result.table()


def test_table_has_the_continuous_model_the_band_ratios_and_what_pass_means():
    result = check.check(**BOX, gamma=3.9, seeds=2, wind_speed=10.0, alias_correction=False,
                         progress=False)
    table = result.table()
    assert "continuous" in table and check.PASS_MEANING in table
    for row in result.rows[:3]:  # the box holds less than the continuous model
        assert 0.5 < row.model_ratio < 1.0, row
    assert all(b.continuous != 0.0 for bands in result.bands.values() for b in bands)
    assert "energy of the box / continuous model (at U = 10 m/s)" in table
    assert [r.label() for r in result.band_ratios][:3] == ["0.01-0.1 Hz", "0.1-0.3 Hz", "0.3-1 Hz"]
    assert "Warning: alias correction is off" in table


@pytest.mark.parametrize("gamma, scale, failing", [
    (3.9, np.sqrt(2.0), {"var u", "var v", "var w", "cov uw"}),  # variance doubled
    (0.0, 1.0, {"var u", "var v", "var w", "cov uw"}),  # shear dropped
])
def test_wrong_boxes_fail(gamma, scale, failing):
    result = check.check(**BOX, gamma=3.9, boxes=boxes(gamma, scale))
    assert not result.passed
    failed = {c.quantity.split(" [")[0] for c in result.failures()}
    assert failing <= failed, result.table()
    assert "FAIL" in result.table()


def test_boxes_of_the_wrong_shape_are_refused():
    with pytest.raises(ValueError, match="internal box"):
        check.check(**BOX, gamma=3.9, boxes=[sarvelo.generate(**BOX, gamma=3.9, seed=1)])


def test_command_line_prints_the_table_and_writes_the_plot(tmp_path):
    plot = tmp_path / "check.png"
    result = subprocess.run(
        [sys.executable, "-m", "sarvelo", "check", "--points", "64,8,8", "--lengths",
         "256,32,32", "--length-scale", "10", "--seeds", "4", "--plot", str(plot)],
        capture_output=True, text=True, timeout=300, env={**os.environ, "MPLBACKEND": "Agg"})
    assert result.returncode == 0, result.stdout + result.stderr
    assert "PASS" in result.stdout and f"plot: {plot}" in result.stdout
    assert plot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    bad = subprocess.run([sys.executable, "-m", "sarvelo", "check", "--points", "60,8,8"],
                         capture_output=True, text=True, timeout=60)
    assert bad.returncode == 2 and "points_x must be a power of two" in bad.stderr
