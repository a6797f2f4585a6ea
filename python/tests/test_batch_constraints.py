"""The batch manifest field `constraints`: boxes through a time-series file,
the same files as `sarvelo generate --constraints`, one series for several
seeds, and reruns that notice a changed file."""
from __future__ import annotations

import dataclasses
import json

import numpy as np
import pytest

from sarvelo import batch, manifest
from conftest import run_cli

BOX = ["--points", "32,8,8", "--lengths", "128,32,32", "--length-scale", "8"]


@pytest.fixture()
def setup(tmp_path):
    (tmp_path / "mast.csv").write_text(
        "time,y,z,u\n" + "".join(f"{n * 0.4},12,16,{0.8 * np.cos(n / 2):.4f}\n" for n in range(10)))
    (tmp_path / "boxes.toml").write_text(
        "[defaults]\npoints = [32, 8, 8]\nlengths = [128.0, 32.0, 32.0]\n"
        "alpha_eps = 0.1\nlength_scale = 8.0\ngamma = 3.9\n"
        'constraints = "mast.csv"\nwind_speed = 10.0\n'
        '[[box]]\nout = "one"\nseed = 4\n'
        '[[grid]]\nout = "g{seed}"\nseeds = [1, 2]\n  [[grid.set]]\n  name = "set"\n')
    return tmp_path


def test_constrained_boxes_match_the_tool_and_reruns_notice_the_file(setup, cli, tmp_path):
    loaded = manifest.load(setup / "boxes.toml")
    assert not loaded.errors
    boxes = sorted(loaded.boxes, key=lambda b: b.seed)
    assert all(b.constraints[0] == setup / "mast.csv" and b.constraints[1] == 10.0 for b in boxes)
    grid = [b for b in boxes if b.seed in (1, 2)]
    results = batch.make_boxes(grid, threads=1) + [batch.make_box(boxes[-1], threads=1)]
    assert [r.status for r in results] == [batch.GENERATED] * 3, [r.error for r in results]
    for b in boxes:
        tool = tmp_path / f"tool{b.seed}"
        made = run_cli(cli, "generate", *BOX, "--seed", str(b.seed), "--out", str(tool),
                       "--constraints", str(setup / "mast.csv"), "--wind-speed", "10")
        assert made.returncode == 0, made.stderr
        for name in ("u.bin", "v.bin", "w.bin"):
            assert (b.out / name).read_bytes() == (tool / name).read_bytes(), (b.seed, name)
        record = json.loads((b.out / "sarvelo.json").read_text())["constraints"]
        assert record["count"] == 10
    assert batch.make_box(boxes[0], threads=1).status == batch.SKIPPED
    (setup / "mast.csv").write_text("time,y,z,u\n0,12,16,0.5\n")
    again = batch.make_box(boxes[0], threads=1)
    assert again.status == batch.FAILED and "other constraints" in again.error
    assert batch.make_box(boxes[0], threads=1, force=True).status == batch.GENERATED


@pytest.mark.parametrize("fields, field", [
    ('constraints = "absent.csv"\nwind_speed = 10.0\n', "constraints"),
    ('constraints = "mast.csv"\n', "wind_speed"),
    ('constraint_noise = 0.1\n', "constraint_noise"),
    ('constraints = "mast.csv"\nwind_speed = -2\n', "wind_speed"),
    ('constraints = "mast.csv"\nwind_speed = 8\nremove_mean = true\n', "remove_mean"),
])
def test_bad_constraint_fields_name_the_field(setup, fields, field):
    (setup / "bad.toml").write_text(
        '[[box]]\npoints = [32, 8, 8]\nout = "b"\nseed = 1\nalpha_eps = 0.1\n'
        "length_scale = 8.0\ngamma = 3.9\n" + fields)
    loaded = manifest.load(setup / "bad.toml")
    assert not loaded.boxes and loaded.errors[0].field == field, loaded.errors


def test_the_worker_memory_counts_the_constraint_solve_as_the_tool_does(setup, cli):
    box = next(b for b in manifest.load(setup / "boxes.toml").boxes if b.seed == 4)
    plain = dataclasses.replace(box, constraints=None)
    solve = batch.constraint_bytes(box)
    assert batch.constraint_bytes(plain) == 0
    assert batch.task_bytes([box, box]) == batch.task_bytes([plain, plain]) + solve
    dry = run_cli(cli, "generate", *BOX, "--seed", "4", "--dry-run", "--threads", "1",
                  "--constraints", str(setup / "mast.csv"), "--wind-speed", "10")
    assert dry.returncode == 0, dry.stderr
    memory = dict(line.split(":", 1) for line in dry.stdout.splitlines())["memory"]
    told = 0.0
    for part in memory[memory.index("(") + 1:memory.rindex(")")].split(", "):
        name, value, unit = part.rsplit(" ", 2)  # "constraint solver 1.3 KiB"
        if name in ("covariance", "constraint solver"):
            told += float(value) * {"bytes": 1, "KiB": 1 << 10, "MiB": 1 << 20}[unit]
    assert told > 0 and solve == pytest.approx(told, abs=0.1 * 1024)  # the parts to 0.1 KiB
    # A series keeps the covariance it counted for its later boxes.
    from sarvelo import _core

    series = _core.Series(list(box.lengths), list(box.points), box.alias_correction,
                          box.alpha_eps, box.length_scale, box.gamma, False, 1, False, "",
                          box.constraint_arguments(), box.maths)
    assert series.covariance_bytes == 0
    series.write(str(setup / "s1"), 1, True)
    kept = series.covariance_bytes
    series.write(str(setup / "s2"), 2, True)
    assert series.covariance_bytes == kept and 0 < kept < solve
