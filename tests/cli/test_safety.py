"""The `sarvelo` tool's files under adversity, as real processes: two runs on
one directory, links planted where the tool works, a link or a directory in
the wrong place, threads that cannot start, --force and permissions, and
`info` on metadata or data files that do not describe the box.

Environment: SARVELO_CLI (the tool)."""
import json
import os
import shutil
import stat
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from cli_args import stated_once  # noqa: E402  (each option once, the last)

CLI = os.environ["SARVELO_CLI"]
SMALL = ["--points", "16,4,4", "--lengths", "300,40,30", "--seed", "7"]
BOX_FILES = ["u.bin", "v.bin", "w.bin", "sarvelo.json"]
BUSY = "is being written by another run"


def run(*args, timeout=120, **kwargs):
    return subprocess.run([CLI, *stated_once(args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=timeout, **kwargs)


def seed_of(out):
    return json.loads((out / "sarvelo.json").read_text())["parameters"]["seed"]


@pytest.mark.parametrize("force", [False, True], ids=["new", "forced"])
def test_concurrent_writers_one_wins_the_other_fails_at_once(tmp_path, force):
    out = tmp_path / "r"
    if force:
        assert run("generate", *SMALL, "--seed", "9", "--out", str(out)).returncode == 0
    for attempt in range(3):
        runs = [subprocess.Popen([CLI, "generate", "--points", "1024,64,64", "--seed", str(seed),
                                  "--threads", "2", "--out", str(out), "--quiet"]
                                 + (["--force"] if force else []),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for seed in (1, 2)]
        results = [(p.wait(timeout=300), p.stderr.read()) for p in runs]
        codes = sorted(code for code, _ in results)
        losers = [text for code, text in results if code != 0]
        # Both may succeed one after the other when the first ends before the
        # second starts; never both at once, never a lost box.
        assert codes in ([0, 1], [0, 0]), results
        assert all(BUSY in text or "already holds a box" in text for text in losers), results
        checked = run("info", str(out))
        assert checked.returncode == 0, checked.stderr
        winners = [seed for seed, (code, _) in zip((1, 2), results) if code == 0]
        assert seed_of(out) in winners or (not force and attempt and seed_of(out) in (1, 2))
        assert sorted(os.listdir(out)) == sorted(BOX_FILES)
        force = True  # the later attempts replace the box


def test_planted_links_are_not_followed(tmp_path):
    victim = tmp_path / "victim.txt"
    victim.write_text("precious\n")
    out = tmp_path / "o"
    out.mkdir()
    os.symlink("../victim.txt", out / ".u.bin.partial")
    assert run("generate", *SMALL, "--out", str(out)).returncode == 0
    assert victim.read_text() == "precious\n"
    assert not (out / "u.bin").is_symlink()
    # A box file that is a link is replaced by a file, its target untouched.
    os.remove(out / "v.bin")
    os.symlink("../victim.txt", out / "v.bin")
    assert run("generate", *SMALL, "--out", str(out), "--force").returncode == 0
    assert victim.read_text() == "precious\n"
    assert not (out / "v.bin").is_symlink()
    assert run("info", str(out)).returncode == 0


def test_wrong_places_are_refused_and_left_alone(tmp_path):
    dangling = tmp_path / "out"
    os.symlink(tmp_path / "missing", dangling)
    result = run("generate", *SMALL, "--out", str(dangling))
    assert result.returncode == 1 and "symbolic link" in result.stderr, result.stderr
    assert dangling.is_symlink() and not (tmp_path / "missing").exists()
    for config in (tmp_path, "/dev/null"):
        result = run("generate", *SMALL, "--out", str(tmp_path / "b"), "--config", str(config))
        assert result.returncode == 2 and "--config" in result.stderr, result.stderr
    assert not (tmp_path / "b").exists()


@pytest.mark.parametrize("where", ["option", "config"])
def test_thread_counts_beyond_the_cap_are_refused(tmp_path, where):
    config = tmp_path / "box.toml"
    config.write_text("threads = 100000000\n")
    args = ["--config", str(config)] if where == "config" else ["--threads", "100000000"]
    result = run("generate", *SMALL, "--out", str(tmp_path / "b"), *args, timeout=20)
    assert result.returncode == 2 and "1024" in result.stderr, result.stderr


def test_threads_that_cannot_start_do_not_hang(tmp_path):
    if shutil.which("prlimit") is None:
        pytest.skip("SKIPPED: prlimit not found (util-linux)")
    # An address-space limit leaves room for the box but not for eight thread
    # stacks: the run goes on with the threads it gets, or fails cleanly.
    out = tmp_path / "m"
    result = subprocess.run(["prlimit", "--as=850000000", CLI, "generate", "--points",
                             "4096,64,64", "--extent", "internal", "--threads", "8", "--out",
                             str(out), "--quiet"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, timeout=120)
    assert result.returncode in (0, 1), result.stderr
    if result.returncode == 0:
        assert run("info", str(out)).returncode == 0
    else:
        assert "memory" in result.stderr and not out.exists(), result.stderr


def test_force_keeps_the_old_files_permissions(tmp_path):
    out = tmp_path / "b"
    assert run("generate", *SMALL, "--out", str(out)).returncode == 0
    os.chmod(out / "u.bin", 0o600)
    os.chmod(out / "sarvelo.json", 0o644)
    (out / "notes.txt").write_text("mine")
    assert run("generate", *SMALL, "--seed", "8", "--out", str(out), "--force").returncode == 0
    assert stat.S_IMODE(os.stat(out / "u.bin").st_mode) == 0o600
    assert stat.S_IMODE(os.stat(out / "sarvelo.json").st_mode) == 0o644
    assert (out / "notes.txt").read_text() == "mine" and seed_of(out) == 8


def metadata_changes():
    def points(m):
        m["points"] = [32, 4, 2]

    def non_integer(m):
        m["points"][0] = 16.5

    def version(m):
        m["format_version"] = 7

    def size(m):
        m["components"][0]["bytes"] += 4

    def wraps(m):
        big = 1 << 32
        m["parameters"]["points"] = m["points"] = [big, big, big]
        m["internal"]["points"] = [big, 2 * big, 2 * big]

    return [pytest.param(f, id=f.__name__) for f in (points, non_integer, version, size, wraps)]


@pytest.mark.parametrize("change", metadata_changes())
def test_info_refuses_metadata_of_another_layout(tmp_path, change):
    out = tmp_path / "b"
    assert run("generate", *SMALL, "--out", str(out)).returncode == 0
    metadata = json.loads((out / "sarvelo.json").read_text())
    change(metadata)
    (out / "sarvelo.json").write_text(json.dumps(metadata))
    result = run("info", str(out))
    assert result.returncode == 1 and "verified" not in result.stdout, result.stdout


@pytest.mark.parametrize("kind", ["fifo", "device", "sparse"])
def test_info_checks_sizes_before_reading(tmp_path, kind):
    out = tmp_path / "b"
    assert run("generate", *SMALL, "--out", str(out)).returncode == 0
    os.remove(out / "u.bin")
    if kind == "fifo":
        os.mkfifo(out / "u.bin")
    elif kind == "device":
        os.symlink("/dev/zero", out / "u.bin")
    else:
        with open(out / "u.bin", "wb") as f:
            f.truncate(8 << 30)
    result = run("info", str(out), timeout=20)
    assert result.returncode == 1 and "u.bin" in result.stderr, result.stderr


def test_metadata_text_is_printed_without_control_sequences(tmp_path):
    out = tmp_path / "b"
    assert run("generate", *SMALL, "--out", str(out)).returncode == 0
    metadata = json.loads((out / "sarvelo.json").read_text())
    metadata["library_version"] = "1.0\x1b]0;owned\x07\x1b[2J"
    (out / "sarvelo.json").write_text(json.dumps(metadata))
    result = run("info", str(out))
    assert result.returncode == 0, result.stderr
    assert "\x1b" not in result.stdout and "\x07" not in result.stdout


def test_write_errors_on_standard_output_are_reported(tmp_path):
    out = tmp_path / "b"
    assert run("generate", *SMALL, "--out", str(out)).returncode == 0
    with open("/dev/full", "w") as full:
        result = subprocess.run([CLI, "info", str(out)], stdout=full, stderr=subprocess.PIPE,
                                text=True, timeout=60)
    assert result.returncode == 1 and "standard output" in result.stderr, result.stderr


def test_a_file_size_limit_is_reported_not_a_silent_death(tmp_path):
    import resource

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (100 * 1024, 100 * 1024))

    out = tmp_path / "box"
    result = run("generate", "--points", "256,32,32", "--quiet", "--out", str(out), preexec_fn=limit)
    assert result.returncode == 1, (result.returncode, result.stderr)
    assert "u.bin: File too large" in result.stderr
    assert not out.exists()


def test_info_says_what_a_path_that_is_no_box_is(tmp_path):
    fifo, link = tmp_path / "fifo", tmp_path / "zero"
    os.mkfifo(fifo)
    link.symlink_to("/dev/zero")
    for path, what in [(fifo, "is a FIFO"), (link, "is a character device (through a symbolic link)")]:
        result = run("info", str(path), timeout=30)
        assert result.returncode == 1 and f"{path} {what}, not a box directory" in result.stderr


def test_an_address_space_limit_counts_in_the_memory_available(tmp_path):
    import resource

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))

    out = tmp_path / "box"
    result = run("generate", "--points", "1024,64,64", "--out", str(out), preexec_fn=limit)
    assert result.returncode == 1 and "the box needs about" in result.stderr, result.stderr
    assert "of memory available" in result.stderr and not out.exists()


@pytest.mark.parametrize("site", [["--shear-exponent", "1e39"], ["--wind-speed", "1e-45"]],
                         ids=["shear", "speed"])
def test_host_files_their_reader_refuses_are_not_written(tmp_path, site):
    out = tmp_path / "box"
    result = run("generate", *SMALL, "--format", "raw,bts", "--hub-height", "90", *site,
                 *([] if "--wind-speed" in site else ["--wind-speed", "10"]), "--quiet",
                 "--out", str(out))
    assert result.returncode == 1 and "box.bts: it would not read back" in result.stderr, \
        result.stderr
    assert not out.exists()


def test_a_placeholder_in_a_value_is_filled_once_not_forever(tmp_path):
    # As the batch does: one pass, a value put in is not looked into again.
    config = tmp_path / "box.toml"
    config.write_text('out = "b{name}"\nname = "x{name}"\npoints = [16, 4, 4]\n')
    result = run("generate", "--config", str(config), "--quiet", timeout=30)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "bx{name}" / "sarvelo.json").is_file()
