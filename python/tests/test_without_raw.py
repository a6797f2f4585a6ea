"""Boxes written without the raw files: --format lists exactly what is
written, and info, read, a batch rerun and the report check such a box by
the checksums of its listed files and read it back from the file that holds
it, its x and y orders undone.

Environment: SARVELO_CLI (the tool), as CTest sets it."""
from __future__ import annotations

import os
import subprocess

import numpy as np
import pytest

import sarvelo
from conftest import edit_metadata, host_box
from sarvelo import batch, manifest

SOURCES = {"inflowwind": ["inflowwind_u.bin", "inflowwind_v.bin", "inflowwind_w.bin"],
           "netcdf": ["box.nc"], "amrwind": ["box_amrwind.nc"], "bts": ["box.bts"]}


@pytest.fixture(scope="module")
def raw(tmp_path_factory):
    return host_box(tmp_path_factory.mktemp("raw") / "box", "--seed", "4")[0]


def info(directory):
    return subprocess.run([os.environ["SARVELO_CLI"], "info", str(directory)],
                          capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("format", SOURCES)
def test_a_box_without_raw_reads_back_everywhere(tmp_path, raw, format):
    out = tmp_path / "box"
    box, metadata = host_box(out, "--seed", "4", "--format", format)
    assert not (out / "u.bin").exists()
    assert metadata["formats"] == [format]
    assert all("file" not in c for c in metadata["components"])
    assert {f["format"] for f in metadata["files"]} == {format}
    # The same floats as the raw box of the seed, orders undone; .bts within
    # half its quantisation step.
    if format == "bts":
        header, _ = sarvelo.read_bts(out / "box.bts")
        step = 1.0 / np.asarray(header["slope"], dtype=np.float64)
        assert (np.abs(box - raw).max(axis=(1, 2, 3)) <= 0.5 * step * 1.01 + 1e-6).all()
    else:
        assert np.array_equal(box, raw)
    result = info(out)
    assert result.returncode == 0, result.stderr
    assert f"box read     from {' '.join(SOURCES[format])} ({format}, decreasing x" in result.stdout \
        or format == "netcdf" and "(netcdf, increasing x" in result.stdout
    # A batch rerun finds the box whole and keeps it.
    (tmp_path / "m.toml").write_text(
        f'[[box]]\nout = "box"\npoints = [16, 4, 8]\nlengths = [64.0, 12.0, 28.0]\n'
        f'turbulence_class = "B"\nwind_speed = 11.4\nhub_height = 90.0\nseed = 4\n'
        f'format = ["{format}"]\n')
    before = (out / "sarvelo.json").stat().st_mtime_ns
    (entry,) = manifest.load(tmp_path / "m.toml").boxes
    assert batch.make_box(entry, threads=1).status == batch.SKIPPED
    assert (out / "sarvelo.json").stat().st_mtime_ns == before
    # The report reads it too (the same reading for every format; two of them here).
    if format in ("inflowwind", "bts"):
        assert sarvelo.report(out).is_file()


@pytest.mark.parametrize("format", ["inflowwind", "bts"])
def test_damaged_host_files_are_caught(tmp_path, format):
    out = tmp_path / "box"
    host_box(out, "--seed", "4", "--format", format)
    # The file the box is read from, and an input file beside it.
    for name in (SOURCES[format][-1], "inflowwind.dat" if format == "inflowwind"
                 else "inflowwind_bts.dat"):
        data = bytearray((out / name).read_bytes())
        data[len(data) // 2] ^= 1
        (out / name).write_bytes(bytes(data))
        result = info(out)
        assert result.returncode == 1 and name in result.stderr and "checksum" in result.stderr
        with pytest.raises(sarvelo.BoxFileError, match=name):
            sarvelo.read(out) if name == SOURCES[format][-1] else \
                sarvelo.boxfile.check_host_files(out)
        data[len(data) // 2] ^= 1
        (out / name).write_bytes(bytes(data))
    assert info(out).returncode == 0


def test_a_box_with_no_box_file_names_what_is_missing(tmp_path):
    out = tmp_path / "box"
    host_box(out, "--seed", "4", "--format", "inflowwind")
    edit_metadata(lambda m: m.update(files=[f for f in m["files"]
                                            if f["name"] != "inflowwind_v.bin"]))(out)
    with pytest.raises(sarvelo.BoxFileError, match="no box file to read the box from.*"
                       "inflowwind_v.bin"):
        sarvelo.read(out)
    result = info(out)
    assert result.returncode == 1 and "u.bin, v.bin, w.bin" in result.stderr
