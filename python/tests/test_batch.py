"""Batches of boxes: a small manifest on a local Dask cluster, its boxes
against single runs of the command-line tool, resuming after damage, entries
that give no box, and the same batch on a scheduler and two workers started
as separate processes."""
from __future__ import annotations

import csv
import json
import os
import signal
import subprocess
import sys
import time
from decimal import Decimal, localcontext
from pathlib import Path

import numpy as np
import pytest

from sarvelo import batch, generate, iec, manifest
from conftest import run_cli

BOX_FILES = ("u.bin", "v.bin", "w.bin", "sarvelo.json")

# A decimal just above the midpoint of two floats whose lower one is even:
# rounded once it gives the upper float, through a double first the lower.
with localcontext() as _context:
    _context.prec = 100
    TRICKY = str(Decimal("0.5") + Decimal(2) ** -25 + Decimal(2) ** -80)

MANIFEST = f"""
[defaults]
points = [16, 4, 4]
lengths = [300.0, 40.0, 30.0]
length_scale = 12
gamma = 3.9

[[box]]
name = "direct"
out = "boxes/direct"
seed = 7
alpha_eps = {TRICKY}

[[box]]
name = "internal"
out = "boxes/internal"
points = [8, 2, 4]
seed = -7
alpha_eps = 0.1
alias_correction = true
extent = "internal"

[[box]]
name = "typo"
out = "boxes/typo"
seed = 3
alpha_eps = 0.1
lenghts = [300.0, 40.0, 30.0]

[[box]]
name = "fatal"
out = "boxes/fatal"
seed = 1
alpha_eps = 0.1
gamma = 1e30  # a shear far beyond any flow: the alias sums' square roots stop
alias_correction = true

[[grid]]
out = "boxes/{{name}}/seed{{seed}}"
seeds = [1, 2]
hub_height = 90.0
  [[grid.set]]
  name = "iec"
  turbulence_class = "B"
  wind_speed = 8.0
"""

# The tool's options for the boxes above, as text.
SMALL = {"points": "16,4,4", "lengths": "300,40,30", "length-scale": "12", "gamma": "3.9"}
TOOL_OPTIONS = {
    "direct": dict(SMALL, **{"alpha-eps": TRICKY, "seed": "7", "name": "direct"}),
    "internal": dict(SMALL, **{"points": "8,2,4", "alpha-eps": "0.1", "seed": "-7",
                               "extent": "internal", "name": "internal"}),
}


def tool_box(cli: Path, directory: Path, options: dict[str, str], *flags: str) -> Path:
    arguments = [a for key, value in options.items() for a in (f"--{key}", value)]
    result = run_cli(cli, "generate", *arguments, *flags, "--threads", "1", "--quiet",
                     "--out", str(directory))
    assert result.returncode == 0, result.stderr
    return directory


def assert_same_files(ours: Path, theirs: Path) -> None:
    for name in BOX_FILES:
        if name == "sarvelo.json":
            # The same metadata, but for the command that made each box.
            mine, other = (json.loads((d / name).read_text()) for d in (ours, theirs))
            assert mine.pop("history").startswith("sarvelo batch (Python")
            assert other.pop("history").startswith("sarvelo generate ")
            assert mine == other, f"{ours / name}"
            continue
        assert (ours / name).read_bytes() == (theirs / name).read_bytes(), f"{ours / name}"


def summary_rows(path: Path) -> dict[tuple[str, str], dict[str, str]]:
    with open(path, newline="") as stream:
        return {(row["box"], row["seed"]): row for row in csv.DictReader(stream)}


@pytest.fixture(scope="module")
def first_run(tmp_path_factory):
    """The manifest's batch, run once on a local cluster of two workers."""
    root = tmp_path_factory.mktemp("batch")
    (root / "boxes.toml").write_text(MANIFEST)
    result = batch.run(root / "boxes.toml", workers=2, threads=1, progress=False)
    return root, result


def test_local_batch_writes_the_tools_boxes(first_run, cli, tmp_path):
    root, result = first_run
    statuses = {(r.name, r.seed): r.status for r in result.results}
    assert statuses == {("direct", 7): "generated", ("internal", -7): "generated",
                        ("typo", None): "invalid", ("fatal", 1): "failed",
                        ("iec", 1): "generated", ("iec", 2): "generated"}
    assert not result.ok
    errors = {r.name: r.error for r in result.results if r.error}
    assert errors["typo"].startswith("lenghts: unknown field")
    assert "jacobi" in errors["fatal"]
    assert not (root / "boxes" / "fatal").exists()  # no half-written box

    # Bit for bit the tool's boxes, the metadata included.
    assert_same_files(root / "boxes" / "direct",
                      tool_box(cli, tmp_path / "direct", TOOL_OPTIONS["direct"]))
    assert_same_files(root / "boxes" / "internal",
                      tool_box(cli, tmp_path / "internal", TOOL_OPTIONS["internal"],
                               "--alias-correction"))
    recorded = json.loads((root / "boxes" / "direct" / "sarvelo.json").read_text())
    upper = np.nextafter(np.float32(0.5), np.float32(1))
    assert np.float32(float(TRICKY)) != upper  # through a double, the other float
    assert np.float32(recorded["parameters"]["alpha_eps"]) == upper

    # The IEC boxes carry the helper's parameters, rounded once to float.
    sigma1 = iec.normal_turbulence_sigma1(8.0, "B")
    expected = iec.iec_parameters(sigma1, 90.0, (16, 4, 4), (300.0, 40.0, 30.0))
    for seed in (1, 2):
        directory = root / "boxes" / "iec" / f"seed{seed}"
        p = json.loads((directory / "sarvelo.json").read_text())["parameters"]
        assert (np.float32(p["alpha_eps"]), np.float32(p["length_scale"]), p["gamma"]) == \
            (np.float32(expected.alpha_eps), np.float32(expected.length_scale), 3.9)
        # The tool's IEC options give the same files, the metadata included.
        options = {"points": SMALL["points"], "lengths": SMALL["lengths"],
                   "turbulence-class": "B", "wind-speed": "8.0", "hub-height": "90.0",
                   "seed": str(seed), "name": "iec"}
        assert_same_files(directory, tool_box(cli, tmp_path / f"iec{seed}", options))

    rows = summary_rows(root / "boxes.summary.csv")
    measured = float(rows[("direct", "7")]["sigma_u"])
    assert measured == pytest.approx(float(np.fromfile(root / "boxes/direct/u.bin", "<f4").std()))
    assert rows[("iec", "1")]["sigma1"] == repr(sigma1)


def test_rerun_skips_valid_boxes_and_redoes_the_rest(first_run, cli, tmp_path):
    root, _ = first_run
    boxes = root / "boxes"
    for name in BOX_FILES:
        (boxes / "iec" / "seed2" / name).unlink()
    (boxes / "iec" / "seed2").rmdir()
    damaged = bytearray((boxes / "direct" / "w.bin").read_bytes())
    damaged[5] ^= 0x40
    (boxes / "direct" / "w.bin").write_bytes(damaged)
    kept = {d: (boxes / d / "u.bin").stat().st_mtime_ns for d in ("internal", "iec/seed1")}

    result = subprocess.run(
        [sys.executable, "-m", "sarvelo", "batch", str(root / "boxes.toml"), "--workers", "2",
         "--threads", "1"], capture_output=True, text=True, timeout=300)
    assert result.returncode == 1, result.stderr  # the fatal and the invalid entry
    assert "2 generated, 2 skipped, 1 failed, 1 invalid" in result.stdout
    rows = summary_rows(root / "boxes.summary.csv")
    assert {key: row["status"] for key, row in rows.items()} == {
        ("direct", "7"): "generated", ("internal", "-7"): "skipped", ("typo", ""): "invalid",
        ("fatal", "1"): "failed", ("iec", "1"): "skipped", ("iec", "2"): "generated"}
    assert "w.bin" in rows[("direct", "7")]["note"]
    assert kept == {d: (boxes / d / "u.bin").stat().st_mtime_ns for d in kept}
    assert_same_files(boxes / "direct", tool_box(cli, tmp_path / "direct",
                                                 TOOL_OPTIONS["direct"]))
    assert sorted(os.listdir(boxes / "direct")) == sorted(BOX_FILES)  # no temporary left


def test_another_box_in_the_directory_is_kept_unless_forced(first_run):
    root, _ = first_run
    box_entry = next(b for b in manifest.load(root / "boxes.toml").boxes if b.name == "internal")
    other = manifest.BoxSpec(**{**box_entry.__dict__, "seed": 8})
    before = (box_entry.out / "u.bin").read_bytes()
    refused = batch.make_box(other, threads=1)
    assert refused.status == "failed" and "seed -7, not 8" in refused.error
    assert (box_entry.out / "u.bin").read_bytes() == before
    replaced = batch.make_box(other, threads=1, force=True)
    assert replaced.status == "generated" and "seed -7, not 8" in replaced.note
    assert batch.make_box(box_entry, threads=1, force=True).status == "generated"


GOOD = 'out = "good"\nseed = 1\nalpha_eps = 0.1\nlength_scale = 12\ngamma = 3.9\n'
PLAIN = 'alpha_eps = 0.1\nlength_scale = 12\ngamma = 3.9\n'


@pytest.mark.parametrize("entry, field", [
    ('out = "a"\nseed = 1.5\n' + PLAIN, "seed"),
    ('out = "a"\nseed = 1\nsead = 2\n' + PLAIN, "sead"),
    ("seed = 1\n" + PLAIN, "out"),
    ('out = "a"\nseed = 1\npoints = [16, 3, 4]\n' + PLAIN, "points"),
    ('out = "a"\nseed = 1\nlengths = [300, -1, 30]\n' + PLAIN, "lengths"),
    ('out = "a"\nseed = 1\nalpha_eps = -1\nlength_scale = 12\ngamma = 3.9\n', "alpha_eps"),
    ('out = "a"\nseed = 1\nalpha_eps = 0.1\ngamma = 3.9\n', "length_scale"),
    ('out = "a"\nseed = 1\nalpha_eps = 0\nlength_scale = 12\ngamma = 3.9\n', "alpha_eps"),
    ('out = "a"\nseed = 1\nformat = "bts"\n' + PLAIN, "format"),
    ('out = "a"\nseed = 1\nwind_speed = 0\nhub_height = 90\n' + PLAIN, "wind_speed"),
    ('out = "a"\nseed = 1\nsigma1 = 1.0\n' + PLAIN, "sigma1"),
    ('out = "a"\nseed = 1\nsigma1 = 1.0\n', "hub_height"),
    ('out = "a"\nseed = 1\nturbulence_class = "D"\nwind_speed = 8\nhub_height = 90\n',
     "turbulence_class"),
    ('out = "a"\nseeds = [1, 2]\n' + PLAIN, "out"),
    ('out = "a/{speed}"\nseed = 1\n' + PLAIN, "out"),
    ('out = "good"\nseed = 2\n' + PLAIN, "out"),  # the good box's directory
    ('out = "a"\nseed = 1\nmaths = "fast"\n' + PLAIN, "maths"),
])
def test_bad_entry_names_entry_and_field_and_leaves_the_others(tmp_path, entry, field):
    path = tmp_path / "m.toml"
    path.write_text(f"[[box]]\n{GOOD}\n[[box]]\nname = \"bad\"\n{entry}")
    loaded = manifest.load(path)
    assert [b.name for b in loaded.boxes] == ["good"]
    (error,) = loaded.errors
    assert (error.label, error.field) == ('box 2 ("bad")', field), str(error)


def test_maths_field_picks_the_maths_behind_the_bits(tmp_path):
    """Entries default to the portable maths; maths = "system" gives the
    platform's bits, and each box records its maths."""
    box = 'points = [16, 4, 4]\nlengths = [300.0, 40.0, 30.0]\nseed = 3\n' + PLAIN
    (tmp_path / "m.toml").write_text(f'[[box]]\nout = "p"\n{box}\n[[box]]\nout = "s"\n'
                                     f'maths = "system"\n{box}')
    loaded = manifest.load(tmp_path / "m.toml")
    assert not loaded.errors and [b.maths for b in loaded.boxes] == ["portable", "system"]
    for wanted in loaded.boxes:
        result = batch.make_box(wanted, threads=1)
        assert not result.error, result.error
        meta = json.loads((wanted.out / "sarvelo.json").read_text())
        assert meta["maths"]["name"] == wanted.maths
        expected = generate(wanted.points, wanted.lengths, alpha_eps=wanted.alpha_eps,
                                    length_scale=wanted.length_scale, gamma=wanted.gamma,
                                    seed=wanted.seed, alias_correction=wanted.alias_correction,
                                    maths=wanted.maths)
        assert (wanted.out / "u.bin").read_bytes() == expected[0].astype("<f4").tobytes()


def test_csv_rows_give_the_same_boxes_as_toml(tmp_path):
    (tmp_path / "m.toml").write_text(
        '[[grid]]\nout = "b/{name}-{seed}"\nseeds = [1, 2, 3]\npoints = [16, 4, 4]\n'
        'lengths = [300.0, 40.0, 30.0]\n'
        '[[grid.set]]\nname = "a"\nalpha_eps = 0.1\nlength_scale = 12\ngamma = 3.9\n'
        '[[grid.set]]\nname = "b"\nsigma1 = 1.2\nhub_height = 40\n')
    (tmp_path / "m.csv").write_text(
        "# the same boxes\n"
        "name,out,seeds,points,lengths,alpha_eps,length_scale,gamma,sigma1,hub_height\n"
        "a,b/{name}-{seed},1-3,16 4 4,300;40;30,0.1,12,3.9,,\n"
        "b,b/{name}-{seed},1 2 3,16x4x4,\"300,40,30\",,,,1.2,40\n")
    from_toml, from_csv = manifest.load(tmp_path / "m.toml"), manifest.load(tmp_path / "m.csv")
    assert not from_toml.errors and not from_csv.errors
    strip = lambda boxes: [dict(b.__dict__, label="") for b in boxes]  # noqa: E731
    assert strip(from_csv.boxes) == strip(from_toml.boxes)
    assert len(from_csv.boxes) == 6


@pytest.fixture
def separate_cluster(tmp_path):
    """A scheduler and two one-thread workers, each its own process on
    127.0.0.1 with ports of its own choosing; all stopped at the end."""
    scheduler_file = tmp_path / "scheduler.json"
    processes = []
    log = open(tmp_path / "cluster.log", "w")

    def start(*arguments: str) -> None:
        processes.append(subprocess.Popen(
            [sys.executable, "-m", *arguments], cwd=tmp_path, stdout=log, stderr=log,
            start_new_session=True))

    try:
        start("distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
              "--no-dashboard", "--scheduler-file", str(scheduler_file), "--idle-timeout", "300")
        deadline = time.monotonic() + 60
        while not scheduler_file.exists():
            assert processes[0].poll() is None, (tmp_path / "cluster.log").read_text()
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.1)
        time.sleep(0.2)  # the file is written whole, but give the writer a moment
        address = json.loads(scheduler_file.read_text())["address"]
        for i in range(2):
            start("distributed.cli.dask_worker", address, "--nthreads", "1", "--no-nanny",
                  "--no-dashboard", "--host", "127.0.0.1", "--memory-limit", "0",
                  "--death-timeout", "60", "--local-directory", str(tmp_path / f"worker{i}"))
        from distributed import Client

        with Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            workers = set(client.scheduler_info()["workers"])
        yield address, workers
    finally:
        for process in processes:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        for process in processes:
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        log.close()


def test_batch_on_a_separate_scheduler_and_workers(separate_cluster, cli, tmp_path):
    address, workers = separate_cluster
    (tmp_path / "m.toml").write_text(
        '[defaults]\npoints = [16, 4, 4]\nlengths = [300.0, 40.0, 30.0]\nlength_scale = 12\n'
        'gamma = 3.9\n'
        f'[[box]]\nname = "direct"\nout = "out/direct"\nseed = 7\nalpha_eps = {TRICKY}\n'
        '[[grid]]\nname = "seeds"\nout = "out/s{seed}"\nseeds = [11, 12, 13]\n'
        'alpha_eps = 0.8\n')
    result = subprocess.run(
        [sys.executable, "-m", "sarvelo", "batch", str(tmp_path / "m.toml"), "--scheduler",
         address, "--threads", "1", "--summary", str(tmp_path / "summary.csv")],
        capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    rows = summary_rows(tmp_path / "summary.csv")
    assert {row["status"] for row in rows.values()} == {"generated"}
    assert {row["worker"] for row in rows.values()} <= workers  # made by those processes
    assert_same_files(tmp_path / "out" / "direct",
                      tool_box(cli, tmp_path / "tool", TOOL_OPTIONS["direct"]))
    for seed in (11, 12, 13):  # one series, one set of amplitudes, the tool's files
        assert rows[("seeds", str(seed))]["note"] == "amplitudes shared by 3 boxes"
        options = dict(SMALL, **{"alpha-eps": "0.8", "seed": str(seed), "name": "seeds"})
        assert_same_files(tmp_path / "out" / f"s{seed}",
                          tool_box(cli, tmp_path / f"tool{seed}", options))


@pytest.mark.parametrize("sizes, workers, parts", [
    ([3, 1], 2, [[3], [1]]),              # as many workers as sets: one task each
    ([12, 12], 15, [[2, 2, 2, 2, 1, 1, 1, 1], [2, 2, 2, 2, 2, 1, 1]]),
    ([12, 12], 8, [[3, 3, 3, 3], [3, 3, 3, 3]]),
    ([6, 1], 4, [[2, 2, 2], [1]]),        # the small set keeps its worker
    ([2, 2], 9, [[1, 1], [1, 1]]),        # never more tasks than boxes
    ([5], 1, [[5]]),
])
def test_sets_are_split_over_the_workers(sizes, workers, parts):
    groups, start = [], 0
    for n in sizes:
        groups.append(list(range(start, start + n)))
        start += n
    split = batch.split_groups(groups, workers)
    assert [[len(t) for t in part] for part in split] == parts
    # Every box once, in order, each part within its own set.
    assert [i for part in split for t in part for i in t] == list(range(start))
    assert all(set(t) <= set(g) for g, part in zip(groups, split) for t in part)


def test_a_set_split_over_workers_gives_the_tools_boxes(cli, tmp_path):
    (tmp_path / "m.toml").write_text(
        '[defaults]\npoints = [16, 4, 4]\nlengths = [300.0, 40.0, 30.0]\nlength_scale = 12\n'
        'gamma = 3.9\n[[grid]]\nname = "seeds"\nout = "out/s{seed}"\nseeds = [21, 22, 23, 24]\n'
        'alpha_eps = 0.8\n')
    result = batch.run(tmp_path / "m.toml", workers=2, threads=1, progress=False)
    assert result.ok
    assert result.split == ("split: 4 boxes of 1 parameter set in 2 tasks on 2 workers "
                            "x 1 thread (4 as 2+2)")
    assert result.split in result.table()
    assert {r.note for r in result.results} == {"amplitudes shared by 2 boxes"}
    for seed in (21, 22, 23, 24):
        options = dict(SMALL, **{"alpha-eps": "0.8", "seed": str(seed), "name": "seeds"})
        assert_same_files(tmp_path / "out" / f"s{seed}",
                          tool_box(cli, tmp_path / f"tool{seed}", options))
