"""The host files a box's sarvelo.json lists (InflowWind, .bts, netCDF): one
check of their entries and of the files, the same verdict and message from
`sarvelo info` and from a batch rerun deciding whether a box is to be made
again."""
from __future__ import annotations

import dataclasses
import os
import shutil

import pytest

from sarvelo import batch, manifest
from conftest import edit_metadata as edit, run_cli

MANIFEST = """
[[box]]
out = "made"
seed = 3
points = [16, 4, 8]
lengths = [64.0, 12.0, 28.0]
alpha_eps = 0.1
length_scale = 12
gamma = 3.9
wind_speed = 11.4
hub_height = 90.0
format = ["raw", "inflowwind", "bts", "netcdf"]
"""


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    root = tmp_path_factory.mktemp("entries")
    (root / "m.toml").write_text(MANIFEST)
    (wanted,) = manifest.load(root / "m.toml").boxes
    result = batch.make_box(wanted, threads=1)
    assert result.status == batch.GENERATED, result.error
    return wanted


def entry(metadata, name):
    return next(i for i, f in enumerate(metadata["files"]) if f["name"] == name)


def set_field(name, key, value):
    return edit(lambda m: m["files"][entry(m, name)].__setitem__(key, value))


def truncate(directory):
    with open(directory / "box.bts", "r+b") as stream:
        stream.truncate(100)


def flip(directory):
    data = bytearray((directory / "inflowwind_v.bin").read_bytes())
    data[7] ^= 0x10
    (directory / "inflowwind_v.bin").write_bytes(data)


def fifo(directory):
    os.unlink(directory / "box.nc")
    os.mkfifo(directory / "box.nc")


DAMAGED = [
    ("list not a list", edit(lambda m: m.__setitem__("files", {})), "files must be a list"),
    ("entry not an object", edit(lambda m: m["files"].__setitem__(3, "inflowwind_u.bin")),
     "files[3] must be a file entry"),
    ("field missing", edit(lambda m: m["files"][entry(m, "box.bts")].pop("sha256")),
     "missing field 'files[7].sha256'"),
    ("name with a directory", set_field("box.bts", "name", "../made/box.bts"), "bad file name"),
    ("name of a directory", set_field("box.nc", "name", ".."), "bad file name"),
    ("unknown format", set_field("box.nc", "format", "hdf5"), "format must be one of"),
    ("x order missing its meaning", set_field("box.bts", "x_order", "sideways"),
     "x_order must be increasing or decreasing"),
    ("byte count as text", set_field("box.bts", "bytes", "4096"), "bytes must be a byte count"),
    ("negative byte count", set_field("box.bts", "bytes", -1), "bytes must be a byte count"),
    ("checksum not hexadecimal", set_field("box.nc", "sha256", "z" * 64), "bad sha256"),
    ("checksum of another file", set_field("box.nc", "sha256", "0" * 64), "checksum mismatch"),
    ("file missing", lambda d: os.unlink(d / "inflowwind.dat"), "cannot read"),
    ("file truncated", truncate, "100 bytes, expected"),
    ("file changed", flip, "checksum mismatch"),
    ("file a pipe", fifo, "not a regular file"),
    # The formats say which files there are: no edit of the list hides one.
    ("no file list", edit(lambda m: m.pop("files")), "files: u.bin is missing"),
    ("entry dropped", edit(lambda m: m["files"].pop(entry(m, "box.bts"))),
     "files: box.bts is missing"),
    ("entry made raw", set_field("box.bts", "format", "raw"), "box.bts is a bts file, not raw"),
    ("x order edited", set_field("box.bts", "x_order", "increasing"), "the x orders"),
]

ACCEPTED = [  # (id, change, whether info lists host files)
    ("intact", lambda d: None, True),
    ("checksum in capitals", edit(lambda m: m["files"][entry(m, "box.bts")].__setitem__(
        "sha256", m["files"][entry(m, "box.bts")]["sha256"].upper())), True),
]


def copy_of(made, tmp_path):
    directory = tmp_path / "box"
    shutil.copytree(made.out, directory)
    return dataclasses.replace(made, out=directory)


@pytest.mark.parametrize("damage, reason", [c[1:] for c in DAMAGED], ids=[c[0] for c in DAMAGED])
def test_info_and_batch_refuse_a_damaged_entry_alike(made, cli, tmp_path, damage, reason):
    wanted = copy_of(made, tmp_path)
    damage(wanted.out)
    state, detail = batch.existing_box(wanted)
    assert state == "damaged" and reason in detail, detail
    result = run_cli(cli, "info", str(wanted.out))
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr == f"sarvelo: {detail}\n"


@pytest.mark.parametrize("change, listed", [c[1:] for c in ACCEPTED],
                         ids=[c[0] for c in ACCEPTED])
def test_info_and_batch_accept_a_sound_entry_alike(made, cli, tmp_path, change, listed):
    wanted = copy_of(made, tmp_path)
    change(wanted.out)
    assert batch.existing_box(wanted)[0] == "valid"
    result = run_cli(cli, "info", str(wanted.out))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert [sum(line.startswith(c + " ") for line in lines) for c in "uvw"] == [1, 1, 1]
    hosts = [line for line in lines if line.startswith("host files")]
    assert bool(hosts) == listed
    assert not listed or ("box.bts (decreasing x)" in hosts[0] and "verified" in hosts[0])
