"""The Python package against damaged, foreign and odd inputs: sarvelo.read
with the check `sarvelo info` makes, files that are not what they say,
manifests whose boxes share a directory through a link or whose CSV has a
byte-order mark or a repeated column, the batch runner beside a user's own
files, and Ctrl-C while a box is generated."""
from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import time

import pytest

import sarvelo
from sarvelo import batch, manifest
from sarvelo.boxfile import BoxFileError

SMALL = dict(points=(16, 4, 4), lengths=(300.0, 40.0, 30.0), alpha_eps=0.1, length_scale=12.0,
             gamma=3.9)


@pytest.fixture
def written(tmp_path):
    """A box written by the package's writer (the tool's)."""
    wanted_box = manifest.BoxSpec(name="b", label="b", seed=3, out=tmp_path / "box", extent="requested",
                            alias_correction=False, **SMALL)
    assert batch.make_box(wanted_box, threads=1).status == "generated"
    return tmp_path / "box"


def _edit(directory, change):
    path = directory / "sarvelo.json"
    metadata = json.loads(path.read_text())
    change(metadata)
    path.write_text(json.dumps(metadata))


def _wraps(m):
    big = 1 << 32
    m["parameters"]["points"] = m["points"] = [big, big, big]
    m["internal"]["points"] = [big, 2 * big, 2 * big]


@pytest.mark.parametrize("damage", [
    lambda d: _edit(d, lambda m: m.update(points=[32, 4, 2])),
    lambda d: _edit(d, lambda m: m["points"].__setitem__(0, 16.5)),
    lambda d: _edit(d, lambda m: m.update(format_version=2)),
    lambda d: _edit(d, lambda m: m["components"][0].update(bytes=1020)),
    lambda d: _edit(d, _wraps),
    lambda d: (d / "sarvelo.json").write_text("[" * 100000),
    lambda d: (d / "sarvelo.json").write_bytes(b'{"format": "sarvelo-box", "x": "\xff"}'),
    lambda d: (d / "sarvelo.json").write_text(""),
], ids=["layout", "non-integer", "version", "bytes", "wraps", "nested", "not-utf8", "empty"])
def test_every_damaged_metadata_raises_box_file_error(written, damage):
    damage(written)
    with pytest.raises(BoxFileError):
        sarvelo.read(written)


@pytest.mark.parametrize("kind", ["fifo", "device", "sparse", "directory"])
def test_data_files_are_checked_before_they_are_read(written, kind):
    target = written / "v.bin"
    os.remove(target)
    if kind == "fifo":
        os.mkfifo(target)
    elif kind == "device":
        os.symlink("/dev/zero", target)
    elif kind == "sparse":
        with open(target, "wb") as f:
            f.truncate(8 << 30)
    else:
        target.mkdir()
    start = time.monotonic()
    with pytest.raises(BoxFileError, match="v.bin"):
        sarvelo.read(written)
    assert time.monotonic() - start < 5


def test_directories_reached_through_a_link_are_one_directory(tmp_path):
    (tmp_path / "real").mkdir()
    os.symlink("real", tmp_path / "link")
    plain = "alpha_eps = 0.1\nlength_scale = 12\ngamma = 3.9\npoints = [16, 4, 4]\n"
    path = tmp_path / "m.toml"
    path.write_text(f'[[box]]\nout = "real/x"\nseed = 1\n{plain}\n'
                    f'[[box]]\nout = "link/x"\nseed = 2\n{plain}')
    loaded = manifest.load(path)
    assert len(loaded.boxes) == 1
    (error,) = loaded.errors
    assert error.field == "out" and "box 1" in str(error)


def test_csv_with_a_byte_order_mark_and_a_repeated_column(tmp_path):
    rows = "name,out,seed,points,alpha_eps,length_scale,gamma\na,x,1,16 4 4,0.1,12,3.9\n"
    (tmp_path / "m.csv").write_bytes(b"\xef\xbb\xbf" + rows.encode())
    loaded = manifest.load(tmp_path / "m.csv")
    assert not loaded.errors and [b.name for b in loaded.boxes] == ["a"]
    (tmp_path / "d.csv").write_text("name,out,seed,seed\na,x,1,2\n")
    with pytest.raises(manifest.ManifestError, match="seed"):
        manifest.load(tmp_path / "d.csv")


def test_the_batch_keeps_files_it_did_not_make_unless_forced(tmp_path):
    out = tmp_path / "mine"
    out.mkdir()
    (out / "u.bin").write_bytes(b"my own data")
    (out / "sarvelo.json").write_text('{"project": "not a box"}')
    wanted_box = manifest.BoxSpec(name="b", label="b", seed=3, out=out, extent="requested",
                            alias_correction=False, **SMALL)
    kept = batch.make_box(wanted_box, threads=1)
    assert kept.status == "failed" and "not a sarvelo box" in kept.error
    assert (out / "u.bin").read_bytes() == b"my own data"
    replaced = batch.make_box(wanted_box, threads=1, force=True)
    assert replaced.status == "generated" and "not a sarvelo box" in replaced.note
    assert sarvelo.read(out).shape == (3, 16, 4, 4)


def test_ctrl_c_stops_generate_within_a_second(tmp_path):
    script = ("import sarvelo, sys\n"
              "print('ready', flush=True)\n"
              "try:\n"
              "    sarvelo.generate(points=(8192, 64, 64), lengths=(8192.0, 64.0, 64.0),\n"
              "                     alpha_eps=0.1, length_scale=12.0, gamma=3.9, seed=1,\n"
              "                     alias_correction=True, threads=1)\n"
              "except KeyboardInterrupt:\n"
              "    print('interrupted', flush=True)\n"
              "    sys.exit(5)\n")
    process = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                               text=True, env=os.environ)
    assert process.stdout.readline().strip() == "ready"
    time.sleep(1.0)  # well inside the generation
    sent = time.monotonic()
    process.send_signal(signal.SIGINT)
    try:
        code = process.wait(timeout=10)
    finally:
        process.kill()
    assert code == 5 and time.monotonic() - sent < 1.5


def test_ctrl_c_on_a_batch_prints_what_was_done(tmp_path):
    (tmp_path / "m.toml").write_text(
        '[[grid]]\nout = "b/{seed}"\nseeds = [1, 2, 3, 4, 5, 6, 7, 8]\npoints = [4096, 32, 32]\n'
        'alias_correction = true\nalpha_eps = 0.1\nlength_scale = 12\ngamma = 3.9\n')
    process = subprocess.Popen([sys.executable, "-m", "sarvelo", "batch", str(tmp_path / "m.toml"),
                                "--quiet", "--workers", "1", "--threads", "1"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=os.environ)
    try:
        deadline = time.monotonic() + 120
        while not (tmp_path / "b" / "1" / "sarvelo.json").exists():
            assert time.monotonic() < deadline and process.poll() is None
            time.sleep(0.1)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
    finally:
        process.kill()
    assert process.returncode == 130, err
    assert "generated" in out and "interrupted before it was made" in out
    assert "Traceback" not in err and "interrupted" in err
    # The boxes not made say so, and their stopped writers left nothing staged.
    rows = [line.split() for line in out.splitlines() if line.startswith("b/")]
    assert len(rows) == 8 and {row[-1] for row in rows} <= {"generated", "interrupted"}, out
    assert "interrupted" in {row[-1] for row in rows}, out
    assert not [p for p in (tmp_path / "b").rglob(".sarvelo-staging-*")], out


@pytest.mark.parametrize("entry, field", [
    ('seeds = "1-2000000000"\nout = "b/{seed}"', "seeds"),
    ('seed = 1\nout = "b/{seed:>999999999}"', "out"),
    ('seed = 1\nout = "b/{seed:{seed}}"', "out"),
])
def test_entries_beyond_sane_limits_give_one_clear_error(tmp_path, entry, field):
    path = tmp_path / "m.toml"
    path.write_text(f"[[box]]\n{entry}\nalpha_eps = 0.1\nlength_scale = 12\ngamma = 3.9\n")
    start = time.monotonic()
    (error,) = manifest.load(path).errors
    assert error.field == field and time.monotonic() - start < 5, str(error)


def test_deeply_nested_toml_is_a_manifest_error(tmp_path):
    path = tmp_path / "m.toml"
    path.write_text("x = " + "[" * 100000 + "]" * 100000 + "\n")
    with pytest.raises(manifest.ManifestError):
        manifest.load(path)


def test_write_vouches_only_for_the_library_s_own_samples(tmp_path):
    from sarvelo._examples import SMALL as BOX
    p = dict(BOX, seed=1, alias_correction=True)
    box = sarvelo.generate(**p)
    # Samples that are not finite are refused, and nothing is written.
    bad = box.copy()
    bad[1, 2, 1, 1] = float("nan")
    with pytest.raises(ValueError, match="box: 1 samples are not finite"):
        sarvelo.write(bad, tmp_path / "nan", parameters=p)
    assert not (tmp_path / "nan").exists()

    edited = sarvelo.generate(**p)
    edited[0, 3, 2, 1] += 0.5
    read_back = tmp_path / "generated"
    cases = [("generated", box, p, "generated"),
             ("another-seed", box, dict(p, seed=2), "user"),
             ("edited", edited, p, "user"),
             ("arithmetic", box * 1.0, p, "user"),
             ("system-maths", box, p, "user")]
    for name, array, parameters, samples in cases:
        maths = "system" if name == "system-maths" else None
        sarvelo.write(array, tmp_path / name, parameters=parameters, maths=maths)
        assert sarvelo.read(tmp_path / name, with_metadata=True)[1]["samples"] == samples, name
    # A generated box read back stays that box; written again it is still vouched for.
    again, metadata = sarvelo.read(read_back, with_metadata=True)
    sarvelo.write(again, tmp_path / "again", metadata=metadata, format="raw,netcdf")
    assert sarvelo.read(tmp_path / "again", with_metadata=True)[1]["samples"] == "generated"
    again[0, 0, 0, 0] = 9.0
    sarvelo.write(again, tmp_path / "again-edited", metadata=metadata)
    assert sarvelo.read(tmp_path / "again-edited", with_metadata=True)[1]["samples"] == "user"

    # A batch rerun does not take user samples for its box.
    wanted = manifest.BoxSpec(name="b", label="b", seed=2, out=tmp_path / "another-seed",
                              extent="requested", alias_correction=True, **BOX)
    state, detail = batch.existing_box(wanted)
    assert state == "different" and "user samples" in detail, (state, detail)


def test_info_says_when_the_samples_are_the_user_s(cli, tmp_path):
    from conftest import run_cli
    from sarvelo._examples import SMALL as BOX
    p = dict(BOX, seed=1, alias_correction=True)
    sarvelo.write(sarvelo.generate(**p), tmp_path / "own", parameters=p)
    sarvelo.write(sarvelo.generate(**p) + 0.0, tmp_path / "user", parameters=p)
    own, user = (run_cli(cli, "info", str(tmp_path / name)) for name in ("own", "user"))
    assert own.returncode == 0 and "origin" not in own.stdout
    assert user.returncode == 0
    assert "origin       user samples, given to the writer: not a box generated" in user.stdout
