"""python3 -m sarvelo report: what it takes from a box's metadata (the wind
speed, adjustments made after generation, constraints)."""
from __future__ import annotations

import json

import numpy as np

import sarvelo
from sarvelo import reporting

from conftest import run_cli
from test_report import SMALL, _images


def test_wind_speed_from_the_metadata_or_none(cli, tmp_path):
    small_box = tmp_path / "small"
    result = run_cli(cli, "generate", *SMALL, "--out", str(small_box), "--quiet")
    assert result.returncode == 0, result.stderr
    page = sarvelo.report(small_box, tmp_path / "none.html").read_text(encoding="utf-8")
    assert "spectra against frequency" not in _images(page)
    assert "The wind speed is not known" in page and "wavelength" in page
    # A box whose metadata records the wind speed its turbulence was chosen for.
    copy = tmp_path / "with-speed"
    copy.mkdir()
    for name in ("u.bin", "v.bin", "w.bin"):
        (copy / name).symlink_to(small_box / name)
    metadata = json.loads((small_box / "sarvelo.json").read_text())
    metadata["turbulence"] = {"given_as": "turbulence_class", "wind_speed": 9.0,
                              "hub_height": 90.0}
    metadata["constraints"] = {"file": "mast.csv", "count": 180}
    (copy / "sarvelo.json").write_text(json.dumps(metadata))
    target = sarvelo.report(copy)
    assert target == copy / "report.html"
    page = target.read_text(encoding="utf-8")
    assert "9 m/s (from the metadata)" in page and "spectra against frequency" in _images(page)
    assert "This box is constrained to 180 samples of mast.csv" in page
    page = sarvelo.report(copy, tmp_path / "given.html", wind_speed=12.0).read_text()
    assert "12 m/s (given)" in page
    # The site's wind speed, that of the host files, comes first; keys the
    # writer does not write are not looked for.
    metadata["site"] = {"wind_speed": 8.0, "time_step": 0.5}
    assert reporting.metadata_wind_speed(metadata) == 8.0
    assert reporting.metadata_wind_speed({"provenance": {"wind_speed": 9.0},
                                          "site": {"time_step": 0.5}, "U": 7.0}) is None


def test_adjusted_box_is_compared_as_the_library_made_it(cli, tmp_path):
    iec = ["--points", "128,16,16", "--lengths", "512,64,64", "--turbulence-class", "B",
           "--wind-speed", "11.4", "--hub-height", "90", "--quiet"]
    plain, adjusted = tmp_path / "plain", tmp_path / "adjusted"
    for out, extra in ((plain, []), (adjusted, ["--scale-to-target", "--remove-mean"])):
        result = run_cli(cli, "generate", *iec, "--out", str(out), *extra)
        assert result.returncode == 0, result.stderr
    written, metadata = sarvelo.read(adjusted, with_metadata=True)
    undone, note = reporting._undo_adjustments(written, metadata)
    original = sarvelo.read(plain)
    assert abs(written.std(axis=(1, 2, 3)) - original.std(axis=(1, 2, 3))).max() > 1e-3
    np.testing.assert_allclose(undone, original, rtol=0, atol=2e-6 * abs(original).max())
    assert "mean removed" in note and "scaled by" in note
    assert reporting._undo_adjustments(original, sarvelo.read(plain, with_metadata=True)[1]) \
        [1] == ""
    page = sarvelo.report(adjusted).read_text(encoding="utf-8")
    assert "the adjustments undone" in page and "11.4 m/s (from the metadata)" in page
