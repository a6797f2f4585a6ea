"""sarvelo.read: boxes written by `sarvelo generate`, checked on the way in."""
from __future__ import annotations

import numpy as np
import pytest

import sarvelo
from sarvelo.boxfile import BoxFileError
from conftest import edit_metadata, run_cli

CASE = dict(points=(16, 4, 8), lengths=(64.0, 20.0, 24.0), alpha_eps=0.0625, length_scale=10.5,
            gamma=3.75, seed=11)


@pytest.fixture
def written(cli, tmp_path):
    out = tmp_path / "box"
    result = run_cli(cli, "generate", "--points", "16,4,8", "--lengths", "64,20,24",
                     "--alpha-eps", "0.0625", "--length-scale", "10.5", "--gamma", "3.75",
                     "--seed", "11", "--out", str(out), "--quiet")
    assert result.returncode == 0, result.stderr
    return out


def test_reads_what_the_tool_wrote(written):
    box, metadata = sarvelo.read(written, with_metadata=True)
    assert box.shape == (3, 16, 4, 8) and box.dtype == np.float32 and box.flags.c_contiguous
    assert metadata["extent"] == "requested" and metadata["parameters"]["seed"] == 11
    np.testing.assert_array_equal(box.view(np.uint32),
                                  sarvelo.generate(**CASE).view(np.uint32))


def corrupt_data(directory):
    data = bytearray((directory / "v.bin").read_bytes())
    data[5] ^= 0x01
    (directory / "v.bin").write_bytes(bytes(data))


def truncate_data(directory):
    path = directory / "w.bin"
    path.write_bytes(path.read_bytes()[:-4])


@pytest.mark.parametrize("damage, message", [
    (corrupt_data, "v.bin: SHA-256"),
    (truncate_data, "w.bin: 2044 bytes, 2048 expected"),
    (edit_metadata(lambda m: m.update(format="other")), "not a sarvelo box"),
    (edit_metadata(lambda m: m.update(points=[16, 8, 16])), "do not match the requested extent"),
    (edit_metadata(lambda m: m["components"].reverse()), "components must be u, v, w"),
    (edit_metadata(lambda m: m["layout"].update(byte_order="big-endian")), "layout.byte_order"),
], ids=["checksum", "size", "format", "points", "order", "byte order"])
def test_damaged_boxes_are_refused(written, damage, message):
    damage(written)
    with pytest.raises(BoxFileError, match=message):
        sarvelo.read(written)
