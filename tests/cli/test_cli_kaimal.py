"""`sarvelo generate --model kaimal`: IEC Kaimal wind fields on the load-case
grid, written as the same host files as the tensor boxes and read back by the
independent parsers of their layouts; sarvelo.json names the model and its
embedding; the same bits for every thread count; the refusals in one line.

Environment: SARVELO_CLI (the tool)."""
import json

import numpy as np
import pytest

from test_cli_loadcase import BASE, HUB, NX, NY, NZ, SPEED, parse_bts, run

KAIMAL = BASE + ["--model", "kaimal", "--turbulence-class", "B", "--format", "bts,inflowwind"]


def inflowwind_grid(out):
    """(c, t, iy, iz) with iy increasing: InflowWind's rows start at its +Y edge."""
    return np.stack([np.fromfile(out / f"inflowwind_{name}.bin", dtype="<f4")
                     .reshape(NX, NY, NZ)[:, ::-1, :] for name in "uvw"])


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    base = tmp_path_factory.mktemp("kaimal")
    outs = {}
    for key, extra in {"none": [], "one_thread": ["--threads", "1"],
                       "iec": ["--vw-coherence", "iec"]}.items():
        outs[key] = base / key
        result = run("generate", *KAIMAL, *extra, "--out", outs[key])
        assert result.returncode == 0, result.stderr
    return outs


def test_the_host_files_hold_one_kaimal_field_and_the_metadata_says_so(made):
    out = made["none"]
    meta = json.loads((out / "sarvelo.json").read_text())
    model = meta["model"]
    assert (model["name"], model["vw_coherence"], model["time_steps"]) == ("kaimal", "none", NX)
    assert model["sigma1"] == pytest.approx(0.14 * (0.75 * SPEED + 5.6))
    assert model["lambda1"] == pytest.approx(0.7 * HUB)
    assert 0.0 <= model["embedding"]["largest_dropped_eigenvalue"] <= 1e-8
    assert meta["summary"]["expected"]["sigma"] == pytest.approx(np.sqrt(model["expected_variances"]))
    assert not (out / "u.bin").exists()
    header, grid, tower = parse_bts(out / "box.bts")
    assert (header["ny"], header["nz"], header["nsteps"]) == (NY, NZ, NX) and header["ntwr"] > 0
    # .bts carries u with the mean profile; InflowWind's files the fluctuations alone.
    # Tower point 0 is the grid's bottom node below the hub.
    assert np.array_equal(tower[:, :, 0], grid[:, :, NY // 2, 0])
    heights = header["zbottom"] + header["dz"] * np.arange(NZ)
    grid[0] -= SPEED * (heights / HUB) ** 0.2
    fluctuations = inflowwind_grid(out)
    for c in range(3):
        assert np.max(np.abs(grid[c] - fluctuations[c])) <= 0.5 * header["step"][c] * 1.001 + 1e-6


def test_info_the_metadata_and_the_dry_run_describe_the_kaimal_field(made):
    meta = json.loads((made["iec"] / "sarvelo.json").read_text())
    p = meta["parameters"]
    assert (p["model"], p["points"], p["time_step"], p["vw_coherence"]) == ("kaimal", [NX, NY, NZ], 0.1, "iec")
    assert meta["points"] == [NX, NY, NZ] and meta["internal"]["points"][:2] == [NX, NY]
    assert meta["internal"]["points"][2] == NZ + meta["load_case"]["grid"]["tower_points"] - 1
    assert "alpha_eps" not in p and "spectral_level" not in meta["turbulence"]  # no tensor sizing
    result = run("info", made["iec"])
    assert result.returncode == 0, result.stderr
    assert f"samples      {NX} steps x {NY} x {NZ} points per component" in result.stdout
    assert "model        Kaimal (IEC)" in result.stdout and "coherence iec" in result.stdout
    # Numbers as the shortest text that reads back as the stored double (Python's repr).
    lambda1 = 0.7 * HUB
    scales = "/".join(repr(r * lambda1) for r in (8.1, 2.7, 0.66))
    assert "Lambda1 14 m" in result.stdout and f"L u/v/w {scales} m" in result.stdout
    assert "alpha_eps" not in result.stdout
    result = run("generate", *KAIMAL, "--dry-run")
    assert result.returncode == 0, result.stderr
    assert f"{NX} x {NY} x {NZ} steps x points of the Kaimal field" in result.stdout
    memory = result.stdout.split("memory:")[1]
    assert "Kaimal field" in memory and "embedding work space" in memory


def test_a_kaimal_description_whose_sizes_disagree_is_refused(made, tmp_path):
    for change, word in [(lambda m: m["internal"].update(points=[NX, NY, NZ - 1]), "do not hold"),
                         (lambda m: m.update(points=[NX, NY + 1, NZ]), "do not match")]:
        out = tmp_path / word.replace(" ", "_")
        out.mkdir()
        for f in made["none"].iterdir():
            (out / f.name).write_bytes(f.read_bytes())
        meta = json.loads((out / "sarvelo.json").read_text())
        change(meta)
        (out / "sarvelo.json").write_text(json.dumps(meta))
        result = run("info", out)
        assert result.returncode != 0 and word in result.stderr, result.stderr


def test_same_bits_for_every_thread_count_and_u_whatever_the_vw_coherence(made):
    for name in ("box.bts", "inflowwind_u.bin", "inflowwind_v.bin", "inflowwind_w.bin"):
        assert (made["none"] / name).read_bytes() == (made["one_thread"] / name).read_bytes()
    assert (made["none"] / "inflowwind_u.bin").read_bytes() == \
        (made["iec"] / "inflowwind_u.bin").read_bytes()
    assert (made["none"] / "inflowwind_v.bin").read_bytes() != \
        (made["iec"] / "inflowwind_v.bin").read_bytes()


@pytest.mark.parametrize("args, named", [
    (["--model", "kaimal", "--turbulence-class", "B", "--wind-speed", "10", "--hub-height", "20",
      "--format", "bts"], "--grid-points"),
    (["--model", "kaimal"] + BASE + ["--format", "bts"], "--turbulence-class"),
    (["--model", "kaimal", "--turbulence-class", "B"] + BASE, "--format"),
    (KAIMAL[:1] + ["-3"] + KAIMAL[2:], "--wind-speed -3"),
    (KAIMAL + ["--duration", "0"], "--duration 0"),
    (KAIMAL + ["--vw-coherence", "maybe"], "--vw-coherence maybe"),
    (BASE + ["--vw-coherence", "iec"], "--model kaimal"),
    (["--model", "box"], "--model box"),
    (KAIMAL + ["--extent", "internal"], "--extent internal"),
    # A grid too fine for the coherence's embedding, refused before any work.
    (KAIMAL + ["--grid-points", "201,201", "--grid-width", "1", "--grid-height", "1",
               "--no-tower"], "--grid-width 1"),
])
def test_kaimal_refusals_in_one_line(tmp_path, args, named):
    result = run("generate", *args, "--out", tmp_path / "k")
    assert result.returncode == 2
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and named in lines[0], result.stderr
