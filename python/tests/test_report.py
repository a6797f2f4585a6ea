"""python3 -m sarvelo report: the page of a box from the command line and
from Python, and the inputs it refuses."""
from __future__ import annotations

import os
import re
import subprocess
import sys

import pytest

import sarvelo

from conftest import run_cli

# Alias correction off: a box that loses energy in the rotor bands (the warning).
SMALL = ["--points", "128,16,16", "--lengths", "512,64,64", "--length-scale", "10",
         "--no-alias-correction"]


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


@pytest.mark.parametrize("arguments, message", [
    (["/nonexistent/box"], "path: /nonexistent/box is neither a box directory nor a manifest"),
    (["{box}", "--wind-speed", "-3"], "wind_speed must be finite and positive"),
    (["{box}", "--wind-speed", "nan"], "wind_speed must be finite and positive"),
    (["{box}", "--out", "{box}"], "is a directory; name the page to write"),
    (["{box}/.."], "holds no sarvelo.json: not a box directory"),
    (["{box}/u.bin"], "is not a batch manifest"),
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

