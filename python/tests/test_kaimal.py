"""Kaimal fields from Python and from batch manifests: the same files, bits
and sarvelo.json as `sarvelo generate --model kaimal`; reruns that keep a
field made with the same inputs and refuse another; tensor boxes in
load-case terms as the tool sizes them; bad inputs named."""
from __future__ import annotations

import json

import numpy as np
import pytest

import sarvelo
from sarvelo import batch, manifest
from conftest import run_cli

RUN = dict(wind_speed=10.0, hub_height=20.0, duration=6.4, time_step=0.1, grid_points=(5, 7),
           grid_width=8.0, grid_height=12.0)
CLI_RUN = ["--wind-speed", "10", "--hub-height", "20", "--duration", "6.4", "--time-step", "0.1",
           "--grid-points", "5,7", "--grid-width", "8", "--grid-height", "12"]
FILES = ("box.bts", "inflowwind_u.bin", "inflowwind_v.bin", "inflowwind_w.bin")


def tool_field(cli, out, *extra):
    result = run_cli(cli, "generate", "--model", "kaimal", "--turbulence-class", "B", *CLI_RUN,
                     "--format", "bts,inflowwind", "--seed", "3", "--out", str(out), *extra)
    assert result.returncode == 0, result.stderr
    return json.loads((out / "sarvelo.json").read_text())


def without_history(metadata):
    return {k: v for k, v in metadata.items() if k != "history"}


@pytest.mark.parametrize("coherence", ["none", "iec"])
def test_generate_and_write_give_the_tools_field(cli, tmp_path, coherence):
    field = sarvelo.generate(seed=3, model="kaimal", turbulence_class="B",
                             vw_coherence=coherence, threads=2, **RUN)
    assert field.shape == (3, 64, 5, 7) and field.tower.shape == (3, 64, 8)
    assert np.array_equal(field.tower[:, :, 0], field[:, :, 2, 0])  # tower point 0: the grid's
    written = sarvelo.write(field, tmp_path / "py", format="bts,inflowwind")
    assert written["points"] == [64, 5, 7]
    tool = tool_field(cli, tmp_path / "tool", "--vw-coherence", coherence)
    for name in FILES:
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "tool" / name).read_bytes()
    ours = json.loads((tmp_path / "py" / "sarvelo.json").read_text())
    assert without_history(ours) == without_history(tool)
    # The host files hold the array's samples: InflowWind's u, in time order
    # (file plane p is plane -p mod 64), its rows from +Y.
    u = np.fromfile(tmp_path / "py" / "inflowwind_u.bin", dtype="<f4").reshape(64, 5, 7)
    assert np.array_equal(u[:, ::-1, :], field[0, -np.arange(64) % 64])


def test_a_changed_field_is_written_as_user_samples_and_its_own_inputs_are_kept(tmp_path):
    field = sarvelo.generate(seed=3, model="kaimal", turbulence_class="B", **RUN)
    changed = field.copy().view(type(field))
    changed.record, changed.tower = field.record, field.tower
    changed[0, 0, 0, 0] += 1.0
    sarvelo.write(changed, tmp_path / "edited", format="bts")
    assert json.loads((tmp_path / "edited" / "sarvelo.json").read_text())["samples"] == "user"
    for arguments, named in [(dict(wind_speed=11.0), "wind_speed"), (dict(format="raw"), "format"),
                             (dict(sigma1=1.5), "sigma1"),
                             (dict(metadata={"parameters": {}}), "box")]:
        with pytest.raises(ValueError, match=named):
            sarvelo.write(field, tmp_path / "bad", **{"format": "bts", **arguments})


@pytest.mark.parametrize("arguments, named", [
    (dict(RUN, turbulence_class="B", model="box"), "model"),
    (dict(RUN, model="kaimal"), "turbulence_class"),
    (dict(RUN, model="kaimal", turbulence_class="B", alpha_eps=0.1), "alpha_eps"),
    (dict(RUN, model="kaimal", turbulence_class="B", vw_coherence="maybe"), "vw_coherence"),
    (dict(RUN, model="kaimal", turbulence_class="B", wind_speed=-3.0), "wind_speed"),
    (dict(RUN, model="kaimal", turbulence_class="B", duration=0.0), "duration"),
    (dict({k: v for k, v in RUN.items() if k != "grid_points"}, model="kaimal",
          turbulence_class="B"), "grid_points"),
    (dict(RUN, model="kaimal", turbulence_class="B", grid_points=(201, 201), grid_width=1.0,
          grid_height=1.0, tower=False), "grid_width"),
    (dict(RUN, turbulence_class="B", vw_coherence="iec"), "vw_coherence"),
    (dict(RUN, turbulence_class="B", points=(64, 8, 8)), "points"),
    (dict(RUN, turbulence_class="B", alpha_eps=0.1), "alpha_eps"),
])
def test_bad_arguments_are_named(arguments, named):
    with pytest.raises(ValueError, match=named) as raised:
        sarvelo.generate(seed=1, **arguments)
    assert "\n" not in str(raised.value)


def test_a_field_beyond_the_memory_is_refused_before_it_is_begun():
    with pytest.raises(MemoryError, match="embedding work space"):
        sarvelo.generate(seed=1, model="kaimal", turbulence_class="B",
                         **dict(RUN, duration=600000.0, time_step=0.05, grid_points=(31, 31),
                                grid_width=150.0, grid_height=150.0, hub_height=90.0))


# generate() keeps the tower line by default (the formats come later); the
# tool has it by default only with bts.
@pytest.mark.parametrize("tower, formats", [(True, "raw,bts"), (False, "raw")])
def test_a_tensor_box_in_load_case_terms_is_the_tools(cli, tmp_path, tower, formats):
    box = sarvelo.generate(seed=3, turbulence_class="B", extent="internal", tower=tower, **RUN)
    result = run_cli(cli, "generate", "--turbulence-class", "B", *CLI_RUN, "--seed", "3",
                     "--extent", "internal", "--format", formats, "--out", str(tmp_path / "tool"))
    assert result.returncode == 0, result.stderr
    tool = sarvelo.read(tmp_path / "tool")
    assert box.shape == tool.shape and np.array_equal(box, tool)


MANIFEST = """
[defaults]
duration = 6.4
time_step = 0.1
grid_points = [5, 7]
grid_width = 8.0
grid_height = 12.0
hub_height = 20.0
wind_speed = 10.0
turbulence_class = "B"
format = ["bts", "inflowwind"]
model = "kaimal"

[[grid]]
out = "boxes/k{seed}"
seeds = [3, 4]
"""


def test_a_manifests_kaimal_entries_make_the_tools_fields_and_reruns_keep_them(cli, tmp_path):
    path = tmp_path / "boxes.toml"
    path.write_text(MANIFEST)
    results = batch.run(path, workers=1, threads=1, progress=False).results
    assert [r.status for r in results] == ["generated", "generated"]
    assert results[0].sigma1 == pytest.approx(0.14 * (0.75 * 10.0 + 5.6))
    tool = tool_field(cli, tmp_path / "tool")
    for name in FILES:
        assert (tmp_path / "boxes/k3" / name).read_bytes() == (tmp_path / "tool" / name).read_bytes()
    recorded = json.loads((tmp_path / "boxes/k3/sarvelo.json").read_text())
    assert without_history(recorded) == without_history(tool)
    assert [r.status for r in batch.run(path, workers=1, threads=1, progress=False).results] == \
        ["skipped", "skipped"]
    path.write_text(MANIFEST + 'vw_coherence = "iec"\n')
    again = batch.run(path, workers=1, threads=1, progress=False).results
    assert all(r.status == "failed" and "vw_coherence none, not iec" in r.error for r in again)


@pytest.mark.parametrize("extra, named", [
    ("alpha_eps = 0.1", "alpha_eps"),
    ('vw_coherence = "maybe"', "vw_coherence"),
    ('format = ["raw", "bts"]', "format"),
    ('model = "box"', "model"),
    ('extent = "internal"', "extent"),
])
def test_bad_kaimal_entries_name_the_field(tmp_path, extra, named):
    path = tmp_path / "boxes.toml"
    path.write_text(MANIFEST + extra + "\n")
    errors = manifest.load(path).errors
    assert errors and all(e.field == named for e in errors), errors


def test_readers_of_tensor_boxes_refuse_a_kaimal_field_in_one_line(tmp_path):
    field = sarvelo.generate(seed=3, model="kaimal", turbulence_class="B", **RUN)
    sarvelo.write(field, tmp_path / "k", format="netcdf")
    box, metadata = sarvelo.read(tmp_path / "k", with_metadata=True)
    assert np.array_equal(box, field)  # read back from the netCDF file
    with pytest.raises(ValueError, match="Kaimal field"):
        sarvelo.BoxParameters.from_metadata(metadata)
    with pytest.raises(ValueError, match="Kaimal field"):
        sarvelo.write(box, tmp_path / "again", metadata=metadata, format="netcdf")
    from sarvelo.fitting import _command

    with pytest.raises(Exception, match="Kaimal field"):
        _command._read_boxes([str(tmp_path / "k")])
