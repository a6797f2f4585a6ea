"""python3 -m sarvelo report of a batch manifest: one page of its boxes
linking a page per box."""
from __future__ import annotations

import re

import pytest

from sarvelo import reporting
from sarvelo.reporting import _render

from conftest import run_cli
from test_report import _images, _report


def _make_boxes(cli, folder):
    """Boxes 1, 2 and 3 of the manifests below, in folder/boxes."""
    for seed in (1, 2, 3):
        result = run_cli(cli, "generate", "--points", "64,8,8", "--lengths", "256,32,32",
                         "--length-scale", "10", "--seed", str(seed), "--out",
                         str(folder / "boxes" / str(seed)), "--quiet")
        assert result.returncode == 0, result.stderr


def test_batch_page_links_every_box(cli, tmp_path):
    manifest = tmp_path / "runs.toml"
    manifest.write_text('[defaults]\npoints = [64, 8, 8]\nlengths = [256.0, 32.0, 32.0]\n'
                        'length_scale = 10.0\ngamma = 3.9\nalpha_eps = 0.1\n'
                        '[[grid]]\nout = "boxes/{seed}"\nname = "calm"\nseeds = [1, 2, 3]\n'
                        '[[box]]\nout = "boxes/never"\nseed = 9\nalpha_eps = 0.1\n'
                        'length_scale = 10.0\ngamma = 3.9\n')
    _make_boxes(cli, tmp_path)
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


def test_pages_made_at_once_are_those_made_one_by_one(cli, tmp_path, monkeypatch):
    manifest = tmp_path / "runs.toml"
    manifest.write_text('[defaults]\npoints = [64, 8, 8]\nlengths = [256.0, 32.0, 32.0]\n'
                        'length_scale = 10.0\ngamma = 3.9\nalpha_eps = 0.1\n'
                        '[[grid]]\nout = "boxes/{seed}"\nname = "calm"\nseeds = [1, 2, 3]\n')
    _make_boxes(cli, tmp_path)
    pages = []
    for processes in (8, 1):  # boxes 2 and 3 (and the figures) forked, then all here
        monkeypatch.setattr(_render, "_PROCESSES", processes)
        out = tmp_path / str(processes) / "runs.html"
        out.parent.mkdir()
        pages.append([reporting.batch_page(manifest, out)] + [
            (out.parent / "runs-boxes" / f"{i:04d}.html").read_text() for i in (1, 2, 3)])
    assert pages[0] == pages[1]
    with pytest.raises(RuntimeError, match="ZeroDivisionError"):  # a piece that fails
        _render.run_all(lambda i: 1 // (i - 1), 3, 3)
