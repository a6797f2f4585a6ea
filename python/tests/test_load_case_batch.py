"""Boxes in load-case terms from a manifest: each wind speed its own lengths
from one duration and time step, the host grid and its tower line, and the
same files as the tool makes from the same options."""
from __future__ import annotations

import json

import numpy as np
import pytest

from sarvelo import batch
from conftest import run_cli

MANIFEST = """
[defaults]
duration = 6.0
time_step = 0.1
grid_points = [5, 7]
grid_width = 8.0
grid_height = 12.0
hub_height = 20.0
turbulence_class = "B"
format = ["raw", "inflowwind", "bts"]
seed = 4

[[box]]
name = "slow"
out = "boxes/slow"
wind_speed = 6.0

[[box]]
name = "fast"
out = "boxes/fast"
wind_speed = 18.0
turbulence_model = "ETM"
turbine_class = "II"

[[box]]
name = "plain"
out = "boxes/plain"
wind_speed = 6.0
format = ["inflowwind"]

[[box]]
name = "towered"
out = "boxes/towered"
wind_speed = 6.0
format = ["inflowwind"]
tower = true

[[box]]
name = "narrow"
out = "boxes/narrow"
wind_speed = 10.0
rotor_diameter = 8.0
"""

TOOL = ["--duration", "6", "--time-step", "0.1", "--grid-points", "5,7", "--grid-width", "8",
        "--grid-height", "12", "--hub-height", "20", "--turbulence-class", "B", "--format",
        "raw,inflowwind,bts", "--seed", "4", "--threads", "1", "--quiet"]


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    root = tmp_path_factory.mktemp("loadcase")
    (root / "boxes.toml").write_text(MANIFEST)
    return root, batch.run(root / "boxes.toml", workers=1, threads=1, progress=False)


def test_each_wind_speed_gets_its_own_lengths(made):
    root, result = made
    statuses = {r.name: r.status for r in result.results}
    assert statuses == {"slow": "generated", "fast": "generated", "plain": "generated",
                        "towered": "invalid", "narrow": "invalid"}
    # 6 s at 0.1 s: 64 steps; the grid's 4 and 6 + 7 steps (7 tower points
    # below its 14 m bottom) fit half the internal periods 8 and 32.
    for name, speed in (("slow", 6.0), ("fast", 18.0)):
        meta = json.loads((root / "boxes" / name / "sarvelo.json").read_text())
        assert meta["parameters"]["points"] == [64, 4, 16]
        assert meta["parameters"]["lengths"] == [pytest.approx(64 * speed * 0.1), 8.0, 32.0]
        assert meta["load_case"]["run"]["period"] == pytest.approx(6.4)
        assert meta["load_case"]["grid"]["tower_points"] == 8
    fast = json.loads((root / "boxes" / "fast" / "sarvelo.json").read_text())["turbulence"]
    # ETM, class B, turbine class II (V_ave 8.5 m/s) at 18 m/s.
    assert fast["turbulence_model"] == "ETM" and fast["turbine_class"] == "II"
    assert fast["sigma1"] == pytest.approx(2 * 0.14 * (0.072 * (8.5 / 2 + 3) * (18 / 2 - 4) + 10))
    # Without a .bts file no tower line: the grid's 6 steps fit 16.
    plain = json.loads((root / "boxes" / "plain" / "sarvelo.json").read_text())
    assert plain["parameters"]["points"] == [64, 4, 8]
    assert plain["load_case"]["grid"]["tower_points"] == 0
    towered = next(r for r in result.results if r.name == "towered")
    assert towered.error.startswith("tower: tower True: only .bts files hold tower points: "
                                    "add bts to format"), towered.error
    narrow = next(r for r in result.results if r.name == "narrow")
    assert narrow.error.startswith("rotor_diameter: rotor_diameter 8.0: a 8 m rotor needs")


def test_the_batch_writes_the_tools_files(made, cli, tmp_path):
    root, _ = made
    for name, extra in (("slow", ["--wind-speed", "6"]),
                        ("fast", ["--wind-speed", "18", "--turbulence-model", "ETM",
                                  "--turbine-class", "II"])):
        out = tmp_path / name
        result = run_cli(cli, "generate", *TOOL, *extra, "--name", name, "--out", str(out))
        assert result.returncode == 0, result.stderr
        ours = root / "boxes" / name
        for file in ("u.bin", "inflowwind_u.bin", "inflowwind_w.bin", "box.bts"):
            assert (ours / file).read_bytes() == (out / file).read_bytes(), file
        mine, other = (json.loads((d / "sarvelo.json").read_text()) for d in (ours, out))
        for record in (mine, other):
            record.pop("history")
            record.pop("files")  # the .bts and InflowWind titles name the command's box
        assert mine == other
    u = np.fromfile(root / "boxes" / "slow" / "inflowwind_u.bin", dtype="<f4")
    assert u.size == 64 * 5 * 7


def test_write_a_load_case_as_the_tool_does(cli, tmp_path):
    import sarvelo

    run = sarvelo.load_case(6.0, duration=6.0, time_step=0.1, hub_height=20.0, grid_points=(5, 7),
                            grid_width=8.0, grid_height=12.0)
    assert run["points"] == (64, 4, 16) and run["lengths"] == (np.float32(38.4), 8.0, 32.0)
    p = dict(points=run["points"], lengths=run["lengths"], alpha_eps=0.1, length_scale=8.0,
             gamma=3.9, seed=4, alias_correction=True)
    box = sarvelo.generate(p["points"], p["lengths"], alpha_eps=0.1, length_scale=8.0, gamma=3.9,
                           seed=4, extent="internal")
    sarvelo.write(box, tmp_path / "ours", parameters=p, format=["inflowwind", "bts"],
                  wind_speed=6.0, hub_height=20.0, extent="internal", load_case=run["load_case"])
    tool = run_cli(cli, "generate", *TOOL[:12], "--wind-speed", "6", "--alpha-eps", "0.1",
                   "--length-scale", "8", "--gamma", "3.9", "--seed", "4", "--extent", "internal",
                   "--format", "inflowwind,bts", "--quiet", "--out", str(tmp_path / "tool"))
    assert tool.returncode == 0, tool.stderr
    for name in ("inflowwind_u.bin", "inflowwind_v.bin", "box.bts"):
        assert (tmp_path / "ours" / name).read_bytes() == (tmp_path / "tool" / name).read_bytes()
    with pytest.raises(ValueError, match="load_case: needs the internal box"):
        sarvelo.write(box[:, :, :4, :16], tmp_path / "requested", parameters=p, format="bts",
                      wind_speed=6.0, hub_height=20.0, load_case=run["load_case"])
