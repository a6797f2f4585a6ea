"""python3 -m sarvelo report: the page of a box and of a batch, from the
command line and from Python, and the energy ratios it shows."""
from __future__ import annotations

import json
import os
import re
import subprocess
import sys

import pytest

import sarvelo

from conftest import run_cli

SMALL = ["--points", "128,16,16", "--lengths", "512,64,64", "--length-scale", "10"]


def _report(*arguments: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "sarvelo", "report", *arguments],
                          capture_output=True, text=True, timeout=300,
                          env={**os.environ, "MPLBACKEND": "Agg"})


def _images(page: str) -> list[str]:
    return re.findall(r'<img alt="([^"]*)" src="data:image/png;base64,', page)


@pytest.fixture(scope="module")
def small_box(cli, tmp_path_factory):
    directory = tmp_path_factory.mktemp("box") / "small"
    result = run_cli(cli, "generate", *SMALL, "--out", str(directory), "--quiet")
    assert result.returncode == 0, result.stderr
    return directory


def test_box_page_from_the_command_line(small_box, tmp_path):
    out = tmp_path / "page.html"
    result = _report(str(small_box), "--out", str(out), "--wind-speed", "11.4")
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == f"report: {out}"
    page = out.read_text(encoding="utf-8")
    assert _images(page) == ["spectra against k1", "spectra against frequency", "coherence",
                             "histograms", "field slices"]
    for heading in ("Variances", "One-point spectra", "Coherence across the rotor plane",
                    "Distributions", "The field"):
        assert f"<h2>{heading}</h2>" in page
    assert "11.4 m/s (given)" in page and "0.3-1 Hz" in page
    assert "Warning: alias correction is off" in page  # 4 m steps lose the high frequencies
    assert "within 4.5 spreads" in page
    assert not re.search(r"(src|href)=\"(https?:)?//", page)  # nothing fetched
    assert oct(out.stat().st_mode & 0o777) != "0o600"
    assert not [p for p in tmp_path.iterdir() if p.name.startswith(".")]  # no temporary left


def test_wind_speed_from_the_metadata_or_none(small_box, tmp_path):
    page = sarvelo.report(small_box, tmp_path / "none.html").read_text(encoding="utf-8")
    assert "spectra against frequency" not in _images(page)
    assert "The wind speed is not known" in page and "wavelength" in page
    # A box whose metadata records its wind speed (as a provenance entry).
    copy = tmp_path / "with-speed"
    copy.mkdir()
    for name in ("u.bin", "v.bin", "w.bin"):
        (copy / name).symlink_to(small_box / name)
    metadata = json.loads((small_box / "sarvelo.json").read_text())
    metadata["provenance"] = {"wind_speed": 9.0, "hub_height": 90.0}
    (copy / "sarvelo.json").write_text(json.dumps(metadata))
    target = sarvelo.report(copy)
    assert target == copy / "report.html"
    page = target.read_text(encoding="utf-8")
    assert "9 m/s (from the metadata)" in page and "spectra against frequency" in _images(page)
    page = sarvelo.report(copy, tmp_path / "given.html", wind_speed=12.0).read_text()
    assert "12 m/s (given)" in page


def test_batch_page_links_every_box(cli, tmp_path):
    manifest = tmp_path / "runs.toml"
    manifest.write_text('[defaults]\npoints = [64, 8, 8]\nlengths = [256.0, 32.0, 32.0]\n'
                        'length_scale = 10.0\ngamma = 3.9\nalpha_eps = 0.1\n'
                        '[[grid]]\nout = "boxes/{seed}"\nname = "calm"\nseeds = [1, 2, 3]\n'
                        '[[box]]\nout = "boxes/never"\nseed = 9\nalpha_eps = 0.1\n'
                        'length_scale = 10.0\ngamma = 3.9\n')
    for seed in (1, 2, 3):
        result = run_cli(cli, "generate", "--points", "64,8,8", "--lengths", "256,32,32",
                         "--length-scale", "10", "--seed", str(seed), "--out",
                         str(tmp_path / "boxes" / str(seed)), "--quiet")
        assert result.returncode == 0, result.stderr
    result = _report(str(manifest))
    assert result.returncode == 0, result.stderr
    out = tmp_path / "runs.report.html"
    page = out.read_text(encoding="utf-8")
    links = re.findall(r'<a href="([^"]+)">', page)
    assert len(links) == 3 and _images(page) == ["sigma over seeds"]
    assert page.count("present") == 3 and "missing" in page
    for link in links:
        box_page = (out.parent / link).read_text(encoding="utf-8")
        assert len(_images(box_page)) == 4
        assert 'href="../runs.report.html"' in box_page


@pytest.mark.parametrize("arguments, message", [
    (["/nonexistent/box"], "path: /nonexistent/box is neither a box directory nor a manifest"),
    (["{box}", "--wind-speed", "-3"], "wind_speed must be finite and positive"),
    (["{box}", "--wind-speed", "nan"], "wind_speed must be finite and positive"),
])
def test_bad_input_is_refused(small_box, arguments, message):
    result = _report(*(a.format(box=small_box) for a in arguments))
    assert result.returncode == 2 and message in result.stderr, result.stderr
    assert not (small_box / "report.html").exists()


def test_internal_extent_uses_the_exact_spreads_and_tiny_boxes(cli, tmp_path):
    internal, tiny = tmp_path / "internal", tmp_path / "tiny"
    for out, points, extra in ((internal, "64,8,8", ["--extent", "internal"]),
                               (tiny, "2,1,1", [])):
        result = run_cli(cli, "generate", "--points", points, "--lengths", points, "--out",
                         str(out), "--quiet", *extra)
        assert result.returncode == 0, result.stderr
    page = sarvelo.report(internal).read_text(encoding="utf-8")
    assert "Spreads: the expectation&#x27;s, for a whole internal box." in page
    assert "within 4.5 spreads" in page
    result = _report(str(tiny))
    assert result.returncode == 2
    assert "a report needs at least 4 points along x for a spectrum, the box has 2" in result.stderr

