"""sarvelo.generate: array layout, bits against the C library and the
command-line tool, errors."""
from __future__ import annotations

import threading

import numpy as np
import pytest

import sarvelo
from conftest import run_cli

# Small boxes; the second is a cube internally (no cell-averaged amplitudes),
# the others are not.
CASES = [
    dict(points=(16, 4, 8), lengths=(64.0, 20.0, 24.0), alpha_eps=0.0625, length_scale=10.5,
         gamma=3.75, seed=7, alias_correction=False),
    dict(points=(8, 4, 4), lengths=(32.0, 16.0, 16.0), alpha_eps=1.0, length_scale=4.0,
         gamma=0.0, seed=-3, alias_correction=False),
    dict(points=(32, 2, 1), lengths=(256.0, 8.0, 4.0), alpha_eps=0.5, length_scale=30.0,
         gamma=2.5, seed=0, alias_correction=True),
]


def bits(array: np.ndarray) -> np.ndarray:
    return array.view(np.uint32)


@pytest.mark.parametrize("case", CASES, ids=["sheared", "cube", "aliased"])
def test_bits_and_layout_match_the_c_entry_point(case, c_simulation):
    # maths="system": the platform's maths, as the exported call uses it.
    reference = c_simulation(**case)
    internal = sarvelo.generate(**case, extent="internal", maths="system")
    requested = sarvelo.generate(**case, maths="system")
    nx, ny, nz = case["points"]
    assert internal.shape == (3, nx, 2 * ny, 2 * nz)
    assert requested.shape == (3, nx, ny, nz)
    for box in (internal, requested):
        assert box.dtype == np.float32 and box.flags.c_contiguous and box.flags.writeable
    np.testing.assert_array_equal(bits(internal), bits(reference))
    np.testing.assert_array_equal(bits(requested), bits(reference[:, :, :ny, :nz]))


def test_maths_selects_the_library_behind_the_bits():
    case = CASES[0]
    portable = sarvelo.generate(**case)
    np.testing.assert_array_equal(bits(portable), bits(sarvelo.generate(**case, maths="portable")))
    assert not np.array_equal(bits(portable), bits(sarvelo.generate(**case, maths="system")))
    with pytest.raises(ValueError, match="maths"):
        sarvelo.generate(**case, maths="fast")


def test_threads_and_concurrent_calls_give_the_same_bits():
    case = CASES[0]
    alone = sarvelo.generate(**case, extent="internal")
    assert np.array_equal(bits(sarvelo.generate(**case, extent="internal", threads=2)), bits(alone))
    # The lock is released while a box is computed; calls on several Python
    # threads overlap and must not disturb one another.
    results = [None] * 4

    def work(i):
        results[i] = sarvelo.generate(**case, extent="internal")

    workers = [threading.Thread(target=work, args=(i,)) for i in range(len(results))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for r in results:
        np.testing.assert_array_equal(bits(r), bits(alone))


@pytest.mark.parametrize("extent", ["requested", "internal"])
def test_bits_match_the_command_line_tool(extent, cli, tmp_path):
    case = CASES[0]
    out = tmp_path / "box"
    result = run_cli(
        cli, "generate", "--points", ",".join(map(str, case["points"])),
        "--lengths", ",".join(map(str, case["lengths"])), "--alpha-eps", str(case["alpha_eps"]),
        "--length-scale", str(case["length_scale"]), "--gamma", str(case["gamma"]),
        "--seed", str(case["seed"]), "--extent", extent, "--no-alias-correction",
        "--out", str(out), "--quiet")
    assert result.returncode == 0, result.stderr
    on_disk = sarvelo.read(out)
    np.testing.assert_array_equal(bits(on_disk), bits(sarvelo.generate(**case, extent=extent)))


GOOD = dict(points=(8, 4, 4), lengths=(32.0, 16.0, 16.0), alpha_eps=0.1, length_scale=4.0,
            gamma=3.9, seed=1)

BAD = [
    # (changed arguments, start of the message)
    (dict(points=(3, 4, 4)), "points: points_x must be a power of two"),
    (dict(points=(8, 0, 4)), "points: points_y must be at least 1"),
    (dict(points=(8, 4)), "points must hold three"),
    (dict(points="884"), "points must be a sequence"),
    (dict(points=(8.0, 4, 4)), "points: points_x must be an integer"),
    (dict(points=(8, 4, 2**31)), "points: points_z must fit in 32 signed bits"),
    (dict(points=(2**30, 2**30, 2**30)), "points: 3 x points_x"),  # from 2^60 floats on
    (dict(lengths=(0.0, 16.0, 16.0)), "lengths: length_x must be finite and positive"),
    (dict(lengths=(32.0, float("nan"), 16.0)), "lengths: length_y must be finite and positive"),
    (dict(lengths=(32.0, 16.0, 1e39)), "lengths: length_z = 1e+39 is beyond single precision"),
    (dict(lengths=(32.0, 3e38, 16.0)), "lengths: length_y must be at most"),
    (dict(alpha_eps=-0.1), "alpha_eps must be finite and not negative"),
    (dict(alpha_eps="0.1"), "alpha_eps must be a real number"),
    (dict(length_scale=0.0), "length_scale must be finite and positive"),
    (dict(gamma=float("inf")), "gamma: shear_gamma must be finite"),
    (dict(alpha_eps=1e37), "alpha_eps must stay below"),  # beyond the float model
    (dict(length_scale=1e38), "length_scale must stay below"),
    (dict(seed=2**31), "seed must fit in 32 signed bits"),
    (dict(seed=1.5), "seed must be an integer"),
    (dict(extent="all"), "extent must be 'requested' or 'internal'"),
    (dict(threads=-1), "threads must be 0"),
    (dict(alias_correction="yes"), "alias_correction must be a bool"),
]


@pytest.mark.parametrize("change, message", BAD, ids=[m for _, m in BAD])
def test_bad_arguments_raise_value_error_naming_them(change, message):
    with pytest.raises(ValueError) as caught:
        sarvelo.generate(**{**GOOD, **change})
    assert str(caught.value).startswith(message)


@pytest.mark.parametrize("threads", [1025, 100_000_000, -1, 2**40])
def test_thread_counts_beyond_the_rule_are_refused_as_the_tool_refuses_them(cli, tmp_path,
                                                                            threads):
    """One rule, one message: the package, the batch runner and the tool."""
    from sarvelo import batch, iec

    refusals = []
    for call in (lambda: sarvelo.generate(**GOOD, threads=threads),
                 lambda: iec.iec_parameters(1.5, 90.0, (8, 4, 4), (32.0, 16.0, 16.0),
                                            threads=threads),
                 lambda: batch.run(tmp_path / "unread.toml", threads=threads)):
        with pytest.raises(ValueError) as caught:
            call()
        refusals.append(str(caught.value))
    assert refusals == [f"threads must be 0 (all cores) or 1 to 1024, got {threads}"] * 3
    result = run_cli(cli, "generate", "--points", "8,4,4", "--out", str(tmp_path / "b"),
                     "--threads", str(threads))
    assert result.returncode == 2 and not (tmp_path / "b").exists()
    assert result.stderr == f"sarvelo: --threads {threads}: {refusals[0]}\n"


def test_fatal_condition_raises_sarvelo_error_and_the_interpreter_goes_on():
    # A zero level asks for the tabulated level, which this build lacks.
    with pytest.raises(sarvelo.SarveloError, match="splint"):
        sarvelo.generate(**{**GOOD, "alpha_eps": 0.0})
    assert issubclass(sarvelo.SarveloError, RuntimeError)
    assert sarvelo.generate(**GOOD).shape == (3, 8, 4, 4)


@pytest.mark.parametrize("extent", ["requested", "internal"])
def test_a_box_beyond_the_memory_raises_memory_error_before_allocating(extent):
    # 2^30 x 2^13 x 2^13 points: 3 x 2^58 floats, beyond any machine. Taken by
    # the 64-bit sizes, refused for its memory, with the size in the message.
    huge = {**GOOD, "points": (2**30, 2**12, 2**12), "lengths": (2.0**30, 2.0**12, 2.0**12)}
    with pytest.raises(MemoryError, match=r"^the box needs about [0-9.]+ TiB \(field 786432\.0 TiB,"
                                          r".* more than the .* of memory available$"):
        sarvelo.generate(**huge, extent=extent)
    assert sarvelo.generate(**GOOD).shape == (3, 8, 4, 4)


def test_the_package_shows_only_its_public_names():
    assert dir(sarvelo) == sorted(sarvelo.__all__)
    for name in sarvelo.__all__:
        assert getattr(sarvelo, name) is not None


def test_the_amplitude_cache_size_is_the_librarys():
    from types import SimpleNamespace

    from sarvelo import _core
    from sarvelo.batch import cache_bytes

    # One 36-byte matrix per point of the internal half spectrum.
    assert _core.amplitude_cache_bytes([16, 4, 8]) == 16 * 8 * 9 * 36
    assert cache_bytes(SimpleNamespace(points=(16, 4, 8))) == 16 * 8 * 9 * 36
