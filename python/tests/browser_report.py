"""The report page in a real browser: headless Chromium loads a box's page
from disk, every figure decodes, nothing is fetched, nothing is logged as an
error, and the full-page screenshot is not blank.

Run by CTest as a script (exit 77 when Chromium is missing: a skip). Keeps
the screenshot as report-screenshot.png in the working directory.
"""
from __future__ import annotations

import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import browser  # noqa: E402

SKIP = 77


def main() -> int:
    chromium = browser.find_chromium()
    if chromium is None:
        print("SKIPPED: chromium is not installed (apt-get install chromium)")
        return SKIP
    cli = os.environ.get("SARVELO_CLI")
    if not cli or not Path(cli).exists():
        print("SKIPPED: the command-line tool is not built (SARVELO_CLI unset or missing)")
        return SKIP
    import matplotlib

    matplotlib.use("Agg")
    import numpy as np
    from matplotlib import image

    import sarvelo

    with tempfile.TemporaryDirectory(prefix="sarvelo-browser-") as scratch:
        box = Path(scratch) / "box"
        subprocess.run([cli, "generate", "--points", "256,16,16", "--lengths", "1024,64,64",
                        "--length-scale", "10", "--out", str(box), "--quiet"], check=True,
                       timeout=120)
        page = sarvelo.report(box, Path(scratch) / "report.html", wind_speed=10.0)
        figures = len(re.findall(r"<img ", page.read_text(encoding="utf-8")))
        loaded = browser.load(page, chromium)

    problems = []
    if figures != 5 or loaded.images != figures:
        problems.append(f"{loaded.images} images in the browser, {figures} in the page, 5 wanted")
    if loaded.decoded != loaded.images:
        problems.append(f"only {loaded.decoded} of {loaded.images} images decoded")
    if loaded.errors:
        problems.append("console errors: " + "; ".join(loaded.errors))
    fetched = [u for u in loaded.requests if not u.startswith(("file:", "data:"))]
    if fetched:
        problems.append("fetched from the network: " + ", ".join(fetched))
    if loaded.text < 1000 or not loaded.title.startswith("Sarvelo box"):
        problems.append(f"page text {loaded.text} characters, title {loaded.title!r}")

    shot = Path("report-screenshot.png")
    shot.write_bytes(loaded.screenshot)
    pixels = image.imread(shot)[..., :3]
    # Not blank: a tall page, with ink on a good share of it and real contrast.
    ink = float(np.mean(pixels.min(axis=-1) < 0.9))
    if pixels.shape[0] < 2500 or ink < 0.05 or float(pixels.std()) < 0.1:
        problems.append(f"screenshot {pixels.shape[1]} x {pixels.shape[0]}, {ink:.1%} ink, "
                        f"contrast {float(pixels.std()):.3f}: looks blank")
    # Each figure's rows hold colour (lines, markers, the field), not only grey text.
    saturation = pixels.max(axis=-1) - pixels.min(axis=-1)
    coloured_rows = np.flatnonzero((saturation > 0.3).mean(axis=1) > 0.01)
    if coloured_rows.size < 1000:
        problems.append(f"only {coloured_rows.size} rows of the screenshot hold colour")

    print(f"{loaded.images} figures decoded, {len(loaded.requests)} requests (file: and data: "
          f"only), no console error; screenshot {pixels.shape[1]} x {pixels.shape[0]} with "
          f"{ink:.1%} ink, kept as {shot.resolve()}")
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
