"""The report pages in a real browser: headless Chromium loads a box's page,
an IEC load case's, a constrained box's, a Kaimal field's and a batch's from
disk; every figure decodes, nothing is fetched, nothing is logged as an error,
and the box page's full-page screenshot is not blank.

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


def _pages(cli: str, scratch: Path, sarvelo) -> dict[str, tuple[Path, int, str, int]]:
    """The pages rendered: (page, figures wanted, title's start, least
    characters of text) by name."""
    def generate(out: Path, *arguments: str) -> Path:
        subprocess.run([cli, "generate", *arguments, "--out", str(out), "--quiet"], check=True,
                       timeout=120)
        return out

    box = generate(scratch / "box", "--points", "256,16,16", "--lengths", "1024,64,64",
                   "--length-scale", "10")
    # An IEC load case: a run, a grid with a node at the hub, two host files.
    site = generate(scratch / "site", "--turbulence-class", "B", "--wind-speed", "11.4",
                    "--hub-height", "90", "--duration", "60", "--time-step", "0.25",
                    "--grid-points", "9,9", "--grid-width", "80", "--rotor-diameter", "60",
                    "--format", "inflowwind,bts")
    mast = scratch / "mast.csv"
    mast.write_text("time,y,z,u\n" + "".join(
        f"{0.4 * n:.1f},{y},{z},{1.5 * (n % 7 - 3) / 3:.3f}\n"
        for y, z in ((8.0, 8.0), (40.0, 24.0)) for n in range(40)))
    constrained = generate(scratch / "constrained", "--points", "256,16,16", "--lengths",
                           "1024,64,64", "--length-scale", "10", "--wind-speed", "10",
                           "--constraints", str(mast))
    # A Kaimal field of the same load case, shown against its own model.
    kaimal = generate(scratch / "kaimal", "--model", "kaimal", "--turbulence-class", "B",
                      "--wind-speed", "11.4", "--hub-height", "90", "--duration", "60",
                      "--time-step", "0.25", "--grid-points", "9,9", "--grid-width", "80",
                      "--rotor-diameter", "60", "--format", "inflowwind")
    manifest = scratch / "runs.toml"
    manifest.write_text('[defaults]\npoints = [64, 8, 8]\nlengths = [256.0, 32.0, 32.0]\n'
                        'length_scale = 10.0\ngamma = 3.9\nalpha_eps = 0.1\n'
                        '[[grid]]\nout = "boxes/{seed}"\nseeds = [1, 2]\n')
    for seed in (1, 2):
        generate(scratch / "boxes" / str(seed), "--points", "64,8,8", "--lengths", "256,32,32",
                 "--length-scale", "10", "--seed", str(seed))
    return {"box": (sarvelo.report(box, scratch / "report.html", wind_speed=10.0), 5,
                    "Sarvelo box", 1000),
            "IEC box with a site": (sarvelo.report(site), 10, "Sarvelo box", 3000),
            "constrained box": (sarvelo.report(constrained), 6, "Sarvelo box", 1000),
            "Kaimal field": (sarvelo.report(kaimal), 7, "Sarvelo box", 1500),
            "batch": (sarvelo.report(manifest), 1, "Sarvelo batch", 300)}


def _problems(page: Path, loaded, wanted: int, title: str, text: int) -> list[str]:
    figures = len(re.findall(r"<img ", page.read_text(encoding="utf-8")))
    problems = []
    if figures != wanted or loaded.images != figures:
        problems.append(f"{loaded.images} images in the browser, {figures} in the page, "
                        f"{wanted} wanted")
    if loaded.decoded != loaded.images:
        problems.append(f"only {loaded.decoded} of {loaded.images} images decoded")
    if loaded.errors:
        problems.append("console errors: " + "; ".join(loaded.errors))
    fetched = [u for u in loaded.requests if not u.startswith(("file:", "data:"))]
    if fetched:
        problems.append("fetched from the network: " + ", ".join(fetched))
    if loaded.text < text or not loaded.title.startswith(title):
        problems.append(f"page text {loaded.text} characters, title {loaded.title!r}")
    return problems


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

    problems = []
    with tempfile.TemporaryDirectory(prefix="sarvelo-browser-") as scratch:
        pages = _pages(cli, Path(scratch), sarvelo)
        for name, (page, *wanted) in pages.items():
            loaded = browser.load(page, chromium)
            problems += [f"{name}: {p}" for p in _problems(page, loaded, *wanted)]
            if name == "box":
                first = loaded
        loaded = first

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

    print(f"{len(pages)} pages ({', '.join(pages)}), every figure decoded, requests to file: "
          f"and data: only, no console error; the box page's screenshot {pixels.shape[1]} x {pixels.shape[0]} with "
          f"{ink:.1%} ink, kept as {shot.resolve()}")
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
