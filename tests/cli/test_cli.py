"""The `sarvelo` tool run as a real process: good runs against the library's
own box, bad inputs, the no-overwrite rule, failed writes, `info` on intact
and corrupted boxes, and the progress bar only on a terminal.

Environment: SARVELO_CLI (the tool) and SARVELO_LIBRARY (libsarvelo.so)."""
import hashlib
import json
import os
import pty
import resource
import signal
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import c_library  # noqa: E402  (the shared ctypes binding of the tests)
from cli_args import stated_once  # noqa: E402  (each option once, the last)

CLI = os.environ["SARVELO_CLI"]
LIBRARY = os.environ["SARVELO_LIBRARY"]

# Small and not a cube internally, so cell averages near the origin take part.
SMALL = ["--points", "16,4,4", "--lengths", "300,40,30", "--length-scale", "12",
         "--gamma", "3.9", "--alpha-eps", "0.8", "--seed", "7", "--no-alias-correction"]
SMALL_PARAMETERS = dict(points=(16, 4, 4), lengths=(300.0, 40.0, 30.0), length_scale=12.0,
                        gamma=3.9, alpha_eps=0.8, seed=7, alias_correction=False)
BOX_FILES = ["u.bin", "v.bin", "w.bin", "sarvelo.json"]


def run(*args, stderr=subprocess.PIPE):
    return subprocess.run([CLI, *stated_once(args)], stdout=subprocess.PIPE, stderr=stderr, text=True,
                          timeout=120)


def library_box(p):
    """The whole internal box from DoTheSimulationP, as (3, nx, 2 ny, 2 nz)."""
    return c_library.c_simulation(LIBRARY)(**p)


def good_cases():
    alias = dict(SMALL_PARAMETERS, alias_correction=True, seed=-7)
    from_file = dict(SMALL_PARAMETERS, points=(8, 2, 4), lengths=(100.0, 20.0, 20.0), seed=11)
    # The file gives lengths and quiet; the command line overrides the rest.
    config = ('points = [99, 2, 4]\nlengths = [100, 20.0, 20]\nseed = 5\n'
              'extent = "internal"\nquiet = true\n')
    config_args = ["--config", "{config}", "--points", "8,2,4", "--seed", "11", "--extent",
                   "requested", "--length-scale", "12", "--gamma", "3.9", "--alpha-eps", "0.8",
                   "--no-alias-correction"]
    return [
        pytest.param(SMALL, None, SMALL_PARAMETERS, "requested", id="requested"),
        pytest.param(SMALL + ["--extent", "internal", "--threads", "3"], None,
                     SMALL_PARAMETERS, "internal", id="internal"),
        pytest.param(SMALL + ["--alias-correction", "--seed", "-7"], None, alias, "requested",
                     id="alias-negative-seed"),
        pytest.param(config_args, config, from_file, "requested", id="config-file"),
    ]


@pytest.mark.parametrize("args, config, expected, extent", good_cases())
def test_good_run_matches_library_bit_for_bit(tmp_path, args, config, expected, extent):
    out = tmp_path / "box"
    (tmp_path / "box.toml").write_text(config or "")
    args = [a.format(config=tmp_path / "box.toml") for a in args]
    # --maths system: the platform's maths, as the exported call uses it.
    result = run("generate", *args, "--out", str(out), "--maths", "system")
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(out)) == sorted(BOX_FILES)  # no temporary file left

    meta = json.loads((out / "sarvelo.json").read_text())
    assert meta["maths"]["name"] == "system" and meta["maths"]["library"]
    nx, ny, nz = expected["points"]
    lx, ly, lz = expected["lengths"]
    assert meta["parameters"] == dict(expected, points=[nx, ny, nz], lengths=[lx, ly, lz])
    assert meta["internal"] == {"points": [nx, 2 * ny, 2 * nz], "lengths": [lx, 2 * ly, 2 * lz]}
    assert meta["grid_spacing"] == [lx / nx, ly / ny, lz / nz]
    assert meta["extent"] == extent
    shape = (nx, ny, nz) if extent == "requested" else (nx, 2 * ny, 2 * nz)
    assert meta["points"] == list(shape)
    assert meta["layout"]["byte_order"] == "little-endian"
    assert meta["layout"]["axes_slowest_first"] == ["x", "y", "z"]
    assert [c["name"] for c in meta["components"]] == ["u", "v", "w"]
    assert meta["library_version"]

    box = library_box(expected)
    for c, component in enumerate(meta["components"]):
        data = (out / component["file"]).read_bytes()
        assert component["bytes"] == len(data) == 4 * nx * shape[1] * shape[2]
        assert component["sha256"] == hashlib.sha256(data).hexdigest()
        want = box[c, :, :shape[1], :shape[2]]
        assert data == np.ascontiguousarray(want).astype("<f4").tobytes(), component["name"]
    if config is None:
        line = result.stdout.strip()
        assert "\n" not in line and "%d x %d x %d" % shape in line and "std u" in line
    else:
        assert result.stdout == ""  # quiet, from the file


BAD = [
    (["--points", "16,4"], "--points 16,4"),
    (["--points", "12,4,4"], "--points 12,4,4"),
    (["--lengths", "300,0,30"], "--lengths 300,0,30"),
    (["--length-scale", "-1"], "--length-scale -1"),
    (["--gamma", "steep"], "--gamma steep"),
    (["--alpha-eps", "-0.5"], "--alpha-eps -0.5"),
    (["--seed", "2147483648"], "--seed 2147483648"),
    (["--extent", "half"], "--extent half"),
    (["--threads", "-2"], "--threads -2"),
    (["--max-memory", "lots"], "--max-memory lots"),
    (["--max-memory", "-1G"], "--max-memory -1G"),
    (["--maths", "fast"], "--maths fast"),
    (["--colour", "red"], "--colour"),
    (["--config", "missing.toml"], "--config missing.toml"),
    (["--config", "{file}"], "alias_correction = 'yes'"),
    (["--config", "{unknown}"], 'unknown key "colour"'),
    ([], "--out"),  # no output directory at all
]


def test_portable_maths_is_the_default_and_recorded(tmp_path):
    boxes = {}
    for name, extra in (("default", []), ("portable", ["--maths", "portable"]),
                        ("system", ["--maths", "system"])):
        out = tmp_path / name
        result = run("generate", *SMALL, "--out", str(out), *extra)
        assert result.returncode == 0, result.stderr
        meta = json.loads((out / "sarvelo.json").read_text())
        boxes[name] = (meta["maths"]["name"], (out / "u.bin").read_bytes())
    assert boxes["default"] == boxes["portable"]
    assert boxes["default"][0] == "portable" and boxes["system"][0] == "system"


@pytest.mark.parametrize("args, named", BAD, ids=[" ".join(a) or "no --out" for a, _ in BAD])
def test_bad_argument_exits_2_naming_it_and_leaves_nothing(tmp_path, args, named):
    (tmp_path / "file.toml").write_text('alias_correction = "yes"\n')
    (tmp_path / "unknown.toml").write_text('colour = "red"\n')
    args = [a.format(file=tmp_path / "file.toml", unknown=tmp_path / "unknown.toml")
            for a in args]
    out = tmp_path / "out"
    result = run("generate", *SMALL, *(["--out", str(out), *args] if args else []))
    assert result.returncode == 2
    assert result.stderr.count("\n") == 1 and named in result.stderr, result.stderr
    assert not out.exists()


# An option given twice is refused, not the last one taken; an input file's
# value of the wrong type is refused, not read as the text it holds.
TWICE_OR_WRONG_TYPE = [
    (["--seed", "1", "--seed", "2"], "--seed given 2 times (1, 2)"),
    (["--no-alias-correction", "--alias-correction"], "--alias-correction given 2 times"),
    (["--config", "{file}"], "seed = '5' in "),
    (["--config", "{file}"], "points = [ '16', 4, 4 ] in "),
    (["--config", "{file}"], "lengths = '300,40,30' in "),
]


@pytest.mark.parametrize("args, named", TWICE_OR_WRONG_TYPE,
                         ids=[n for _, n in TWICE_OR_WRONG_TYPE])
def test_repeated_option_or_wrong_toml_type_is_refused_naming_it(tmp_path, args, named):
    field = named.split(" in ")[0]
    (tmp_path / "file.toml").write_text(field.replace("'", '"') + "\n")
    out = tmp_path / "out"
    base = ["--lengths", "300,40,30", "--out", str(out)]
    if "points" not in named:
        base += ["--points", "16,4,4"]
    args = [a.format(file=tmp_path / "file.toml") for a in args]
    result = subprocess.run([CLI, "generate", *base, *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, timeout=120)
    assert result.returncode == 2
    assert result.stderr.count("\n") == 1 and named in result.stderr, result.stderr
    assert not out.exists()


# Values the model cannot make a box of are refused naming the option that
# gave them, however the value reached the model; values just inside are made.
OUT_OF_MODEL = [
    (["--length-scale", "1e38"], "--length-scale 1e38: length_scale must stay below 3.3"),
    (["--length-scale", "4e19"], "--length-scale 4e19: length_scale must stay below 3.3"),
    (["--sigma1", "1e39", "--wind-speed", "10", "--hub-height", "90"], "--sigma1 1e39"),
    (["--sigma1", "1e19", "--wind-speed", "10", "--hub-height", "90"],
     "--sigma1 1e19: sigma1 must stay below 1.1"),
    (["--alpha-eps", "1e37"], "--alpha-eps 1e37: alpha_eps must stay below 2.5"),
    (["--alpha-eps", "1e37", "--alias-correction"], "--alpha-eps 1e37: alpha_eps must stay below"),
    (["--length-scale", "3e19"], None),  # near the limit of this grid: still a finite box
    (["--alpha-eps", "2.5e25", "--alias-correction"], None),
]


@pytest.mark.parametrize("args, named", OUT_OF_MODEL, ids=[" ".join(a) for a, _ in OUT_OF_MODEL])
def test_values_beyond_the_model_are_refused_naming_the_option(tmp_path, args, named):
    out = tmp_path / "out"
    result = run("generate", "--points", "16,4,4", "--lengths", "300,40,30", "--out", str(out),
                 *args)
    if named is None:
        assert result.returncode == 0, result.stderr
        assert np.isfinite(np.fromfile(out / "u.bin", "<f4")).all()
        return
    assert result.returncode == 2
    assert result.stderr.count("\n") == 1 and named in result.stderr, result.stderr
    assert not out.exists()


def test_library_fatal_error_exits_1_and_leaves_nothing(tmp_path):
    out = tmp_path / "a" / "b"
    # alpha_eps 0 is refused as an argument (exit 2), and so are a length scale
    # whose k L overflows and a spectral level beyond the float range; a shear
    # parameter far beyond any flow still ends in the library's fatal condition.
    result = run("generate", *SMALL, "--alias-correction", "--gamma", "1e30",
                 "--out", str(out))
    assert result.returncode == 1
    assert "Too many iterations in routine jacobi" in result.stderr
    assert not (tmp_path / "a").exists()


@pytest.mark.parametrize("args, named", [
    (["--max-memory", "32K"], "more than the max-memory limit of 32.0 KiB"),
    # 96 GiB of field: beyond this test machine, and refused before allocating.
    (["--points", "8192,512,512", "--lengths", "8192,512,512"], "of memory available"),
])
def test_a_box_beyond_the_memory_is_refused_in_one_line(tmp_path, args, named):
    out = tmp_path / "a" / "b"
    result = run("generate", *SMALL, *args, "--out", str(out))
    assert result.returncode == 1
    assert result.stderr.count("\n") == 1 and named in result.stderr, result.stderr
    assert "the box needs about" in result.stderr and "field" in result.stderr
    assert not (tmp_path / "a").exists()


def test_dry_run_tells_sizes_memory_and_time_and_writes_nothing(tmp_path):
    out = tmp_path / "box"
    result = run("generate", *SMALL, "--out", str(out), "--dry-run", "--max-memory", "2G")
    assert result.returncode == 0, result.stderr
    lines = dict(line.split(":", 1) for line in result.stdout.splitlines())
    assert lines["points"].split()[:3] == ["16", "x", "4"] and "internal 16 x 8 x 8" in lines["points"]
    assert "3 x 1.0 KiB" in lines["files"]  # 16 x 4 x 4 floats per component
    assert "field 12.0 KiB" in lines["memory"]  # 3 x 16 x 8 x 8 floats
    assert "limit --max-memory 2.0 GiB" in lines["available"]
    assert lines["time"].strip().startswith("about ")
    assert not out.exists()
    # Without --out too; a box over the limit gets no time, only the memory.
    refused = run("generate", *SMALL, "--dry-run", "--max-memory", "1K")
    assert refused.returncode == 0 and "would be refused for its memory" in refused.stdout


def test_existing_box_is_replaced_only_with_force(tmp_path):
    out = tmp_path / "box"
    assert run("generate", *SMALL, "--out", str(out)).returncode == 0
    before = {name: (out / name).read_bytes() for name in BOX_FILES}
    refused = run("generate", *SMALL, "--seed", "8", "--out", str(out))
    assert refused.returncode == 1 and "--force" in refused.stderr
    assert {name: (out / name).read_bytes() for name in BOX_FILES} == before
    forced = run("generate", *SMALL, "--seed", "8", "--out", str(out), "--force")
    assert forced.returncode == 0, forced.stderr
    assert (out / "u.bin").read_bytes() != before["u.bin"]
    assert sorted(os.listdir(out)) == sorted(BOX_FILES)


def test_unwritable_place_and_full_disk_exit_1_without_a_box(tmp_path):
    (tmp_path / "plain").write_text("not a directory")
    result = run("generate", *SMALL, "--out", str(tmp_path / "plain" / "box"))
    assert result.returncode == 1 and "plain" in result.stderr
    # Files that cannot grow past 1000 bytes stand for a full disk (the
    # signal that would end the run is ignored, so the write fails instead).
    out = tmp_path / "full"
    out.mkdir()

    def small_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))

    result = subprocess.run([CLI, "generate", *SMALL, "--out", str(out)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, timeout=120,
                            preexec_fn=small_files)
    assert result.returncode == 1 and "u.bin" in result.stderr
    assert "File too large" in result.stderr
    assert os.listdir(out) == []


def test_info_verifies_checksums_and_reports_statistics(tmp_path):
    out = tmp_path / "box"
    assert run("generate", *SMALL, "--out", str(out), "--quiet").returncode == 0
    good = run("info", str(out))
    assert good.returncode == 0, good.stderr
    assert "16 x 4 x 4" in good.stdout and "verified" in good.stdout
    for name in ("u", "v", "w"):
        data = np.fromfile(out / f"{name}.bin", dtype="<f4").astype(np.float64)
        line = next(l for l in good.stdout.splitlines() if l.startswith(name + " "))
        assert "mean %+.4e m/s, std %.4f m/s" % (data.mean(), data.std()) in line

    corrupted = bytearray((out / "v.bin").read_bytes())
    corrupted[100] ^= 0x01
    (out / "v.bin").write_bytes(corrupted)
    bad = run("info", str(out))
    assert bad.returncode == 1
    assert "v.bin" in bad.stderr and "checksum" in bad.stderr
    (out / "v.bin").write_bytes(corrupted[:-4])
    short = run("info", str(out))
    assert short.returncode == 1 and "v.bin" in short.stderr and "bytes" in short.stderr


@pytest.mark.parametrize("terminal, quiet", [(True, False), (True, True), (False, False)])
def test_progress_bar_only_on_a_terminal_and_not_when_quiet(tmp_path, terminal, quiet):
    quiet_args = ["--quiet"] if quiet else []
    args = [CLI, "generate", *SMALL, "--out", str(tmp_path / "box"), *quiet_args]
    if terminal:
        try:
            leader, follower = pty.openpty()
        except OSError as e:
            pytest.skip(f"no pseudo-terminal: {e}")
        process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=follower, text=True)
        os.close(follower)
        shown = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the terminal closes with the process
                break
            if not chunk:
                break
            shown += chunk
        os.close(leader)
        stdout = process.stdout.read()
        assert process.wait(timeout=120) == 0
        stderr = shown.decode()
    else:
        result = run(*args[1:])
        assert result.returncode == 0
        stdout, stderr = result.stdout, result.stderr
    assert ("%" in stderr) == (terminal and not quiet), stderr
    assert (stdout == "") == quiet
    if not terminal:
        assert stderr == ""
