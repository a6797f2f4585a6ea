"""python3 -m sarvelo report of a batch manifest: one page of its boxes
linking a page per box."""
from __future__ import annotations

import re

from conftest import run_cli
from test_report import _images, _report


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
