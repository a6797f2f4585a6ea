"""The parameter fit: the model it fits against, spectra of the model fitted
back, boxes against the discrete-box expectation, time series along lines of
a box, parameters held fixed, the outputs, and the bad inputs refused."""
from __future__ import annotations

import json
import math
import subprocess
import sys

import numpy as np
import pytest
from scipy import signal

import sarvelo
from sarvelo import fitting
from sarvelo.fitting import DiscreteBox, FitError, WelchSettings, _model
from sarvelo.fitting._inputs import box_spectra
from sarvelo.fitting._series import series_spectra


def test_one_point_spectra_meet_the_closed_forms_and_a_denser_rule():
    kappa = np.geomspace(1e-4, 1e4, 9)
    f = _model.nondimensional_spectra(kappa, 0.0)
    square = kappa * kappa
    assert np.allclose(f[0], 9.0 / 55.0 / (1.0 + square) ** (5.0 / 6.0), rtol=1e-6, atol=0)
    assert np.allclose(f[1], 3.0 / 110.0 * (3.0 + 8.0 * square) / (1.0 + square) ** (11.0 / 6.0),
                       rtol=1e-6, atol=0)
    for gamma in (3.9, fitting.GAMMA_MAX):
        dense = _model.nondimensional_spectra(kappa, gamma, nodes=(512, 1024))
        assert np.abs(_model.nondimensional_spectra(kappa, gamma) / dense - 1).max() \
            < fitting.QUADRATURE_ACCURACY
    # The table between its nodes, at small Gamma (where it changes fastest) and large.
    table = fitting.SpectraTable()
    kappa = np.geomspace(2e-3, 0.7, 7)
    for gamma in (0.37, 4.4):
        direct = _model.nondimensional_spectra(kappa, gamma) * kappa
        assert np.abs(table.kappa_f(kappa, gamma) / direct - 1).max() \
            < fitting.INTERPOLATION_ACCURACY


def _model_table(k1, **parameters):
    return {"k1": k1, **fitting.one_point_spectra(k1, **parameters)}


@pytest.mark.parametrize("truth", [
    {"alpha_eps": 0.05, "length_scale": 30.0, "gamma": 3.9},
    {"alpha_eps": 1.2, "length_scale": 8.0, "gamma": 1.1},
    {"alpha_eps": 0.01, "length_scale": 200.0, "gamma": 0.4},
])
def test_the_model_is_fitted_back(truth):
    result = sarvelo.fit(_model_table(np.geomspace(5e-4, 3.0, 90), **truth))
    for name, value in truth.items():
        assert result.parameters[name] == pytest.approx(value, rel=1e-3)
    assert not result.at_bound and max(result.residuals().values()) < 1e-4


def test_a_frequency_table_is_the_same_spectra_one_sided():
    truth = {"alpha_eps": 0.05, "length_scale": 30.0, "gamma": 3.9}
    speed, f = 9.0, np.geomspace(1e-3, 2.0, 80)
    k1 = 2 * math.pi * f / speed
    two_sided = fitting.one_point_spectra(k1, **truth)
    names = {"F11": "Su", "F22": "Sv", "F33": "Sw", "F13": "Suw"}
    table = {"f": f, **{names[c]: 4 * math.pi * v / speed for c, v in two_sided.items()}}
    result = sarvelo.fit(table, wind_speed=speed)
    assert result.parameters["length_scale"] == pytest.approx(30.0, rel=1e-3)
    assert result.parameters["gamma"] == pytest.approx(3.9, rel=1e-3)


def test_held_parameters_stay_and_a_fit_at_a_bound_says_so(tmp_path):
    k1 = np.geomspace(1e-3, 1.0, 60)
    result = sarvelo.fit(_model_table(k1, alpha_eps=0.05, length_scale=30.0, gamma=3.9),
                         fixed={"gamma": 3.0, "alpha_eps": 0.04}, out=tmp_path / "fit.json")
    assert result.parameters["gamma"] == 3.0 and result.parameters["alpha_eps"] == 0.04
    assert result.held_fixed == ("alpha_eps", "gamma")
    assert result.uncertainty["gamma"] == 0.0 and result.uncertainty["length_scale"] > 0.0
    written = json.loads((tmp_path / "fit.json").read_text())
    assert {k: written[k] for k in ("alpha_eps", "gamma", "held_fixed")} == {
        "alpha_eps": 0.04, "gamma": 3.0, "held_fixed": ["alpha_eps", "gamma"]}
    assert written["length_scale"] == result.parameters["length_scale"]
    assert written["figure"] == "fit.png" and (tmp_path / "fit.png").read_bytes()[:4] == b"\x89PNG"
    assert "Fitted turbulence parameters" in (tmp_path / "fit.html").read_text()

    isotropic = sarvelo.fit(_model_table(k1, alpha_eps=0.05, length_scale=30.0, gamma=0.0),
                            components=["F11", "F22", "F33"])
    assert isotropic.at_bound == ("gamma",) and isotropic.parameters["gamma"] < 1e-3
    assert any("gamma ended at a bound" in n for n in isotropic.notes)


def _boxes(points, lengths, seeds, **parameters):
    return [sarvelo.generate(points, lengths, seed=s, alias_correction=True, extent="internal",
                             threads=2, **parameters) for s in seeds]


def test_boxes_fitted_against_the_discrete_box_recover_their_parameters():
    truth = {"alpha_eps": 0.1, "length_scale": 20.0, "gamma": 3.2}
    points, lengths = (128, 16, 16), (512.0, 64.0, 64.0)
    boxes = _boxes(points, lengths, range(1, 5), **truth)
    result = sarvelo.fit(boxes=boxes, points=points, lengths=lengths, alias_correction=True)
    assert result.model["kind"] == "discrete box" and result.statistical
    for name, value in truth.items():
        assert abs(result.parameters[name] - value) < 3.5 * result.uncertainty[name], name
    # The continuous model reads the box's missing large scales as a smaller level.
    continuous = sarvelo.fit(boxes=boxes, points=points, lengths=lengths, discrete=False)
    assert continuous.parameters["alpha_eps"] < result.parameters["alpha_eps"] - 3 * result.uncertainty["alpha_eps"]


def test_time_series_along_lines_of_a_box_give_its_spectra_parameters():
    truth = {"alpha_eps": 0.1, "length_scale": 20.0, "gamma": 3.2}
    points, lengths = (2048, 8, 8), (4096.0, 32.0, 32.0)
    box = _boxes(points, lengths, [7], **truth)[0]
    speed, step = 10.0, lengths[0] / points[0] / 10.0
    time = np.arange(points[0]) * step
    lines = [(0, 0), (4, 4), (8, 8), (12, 12)]
    # Total velocity in a frame yawed by 30 degrees from the mean wind.
    yaw = math.radians(30.0)
    u = [speed + box[0, :, j, k] for j, k in lines]
    v = [box[1, :, j, k] for j, k in lines]
    columns = {"time": np.tile(time, len(lines)), "sensor": np.repeat(np.arange(len(lines)), time.size),
               "u": np.concatenate([a * math.cos(yaw) - b * math.sin(yaw) for a, b in zip(u, v)]),
               "v": np.concatenate([a * math.sin(yaw) + b * math.cos(yaw) for a, b in zip(u, v)]),
               "w": np.concatenate([box[2, :, j, k] for j, k in lines])}
    welch = WelchSettings(segment_seconds=256 * step, rotation="yaw")
    spectra, _ = series_spectra(columns, welch)
    assert spectra.source["sensors"][0]["yaw_degrees"] == pytest.approx(30.0, abs=0.5)
    # One-sided in f, two-sided in k1: twice the integral over k1 > 0 is the
    # variance (of the detrended segments, which Welch's spectra hold).
    first = slice(0, spectra.k1.size // len(lines))
    k1, f11 = spectra.k1[first], spectra.values["F11"][first]
    segments = [signal.detrend(box[0, i:i + 256, 0, 0]) for i in range(0, points[0] - 255, 128)]
    assert 2 * np.sum(f11) * (k1[1] - k1[0]) == pytest.approx(np.mean(np.var(segments, axis=1)),
                                                              rel=0.05)

    series = sarvelo.fit(time_series=columns, welch=welch, k1_range=(0.02, 1.0))
    assert len(series.segment_parameters) >= 4 and series.segment_uncertainty
    along_lines = np.stack([box[:, :, j, k] for j, k in lines], axis=-1)[..., None]
    lines_only = sarvelo.fit(box_spectra([along_lines], DiscreteBox(points, lengths, True)),
                             k1_range=(0.02, 1.0))
    spread = series.combined_uncertainty()
    for name in truth:
        gap = abs(series.parameters[name] - lines_only.parameters[name])
        assert gap < 3 * math.hypot(spread[name], lines_only.uncertainty[name]), name


@pytest.mark.parametrize("arguments, message", [
    ({"spectra": {"k1": [0.01, 0.1, 1.0], "F11": [1.0, 0.5, 0.1]}}, "too few points"),
    ({"spectra": {"k1": np.geomspace(0.01, 1, 30), "F11": np.linspace(1, -1, 30)}}, "F11 must be positive"),
    ({"spectra": {"k1": np.geomspace(0.01, 1, 30), "F11": np.full(30, np.nan)}}, "F11 is not finite"),
    ({"spectra": {"k1": np.geomspace(0.01, 1, 30), "F11": np.ones(30)}, "k1_range": (0.001, 1)},
     "not covered by the data"),
    ({"spectra": {"k1": [0.1], "Su": [1.0]}}, "mixes wavenumber columns"),
    ({"spectra": {"f": [0.1, 0.2], "Su": [1.0, 1.0]}}, "needs the mean wind speed"),
    ({"time_series": {"time": np.arange(40.0), "u": np.full(40, 8.0), "v": np.zeros(40),
                      "w": np.zeros(40)}}, "too short for the segments"),
    ({"spectra": {"k1": np.geomspace(0.01, 1, 30), "F11": np.ones(30)},
      "fixed": {"alpha_eps": 1, "length_scale": 1, "gamma": 1}}, "nothing to fit"),
    ({"target": "iec", "turbulence_class": "D", "wind_speed": 10, "hub_height": 90},
     "turbulence_class must be one of"),
    ({"target": "iec", "turbulence_class": "B", "turbulence_model": "ETM", "wind_speed": 10,
      "hub_height": 90}, "needs the turbine class"),
    ({}, "exactly one of"),
])
def test_bad_inputs_are_refused(arguments, message):
    with pytest.raises(FitError, match=message):
        sarvelo.fit(**arguments)


def test_the_command_line_fits_the_iec_target(tmp_path):
    out = tmp_path / "iec.json"
    run = subprocess.run([sys.executable, "-m", "sarvelo", "fit", "--target", "iec",
                          "--turbulence-class", "B", "--wind-speed", "11.4", "--hub-height", "90",
                          "--fix", "gamma=3.9", "--out", str(out)],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    written = json.loads(out.read_text())
    assert written["gamma"] == 3.9 and written["data"]["sigma1"] == pytest.approx(0.14 * 14.15)
    # The IEC's own values: L = 0.8 Lambda1 and sigma_iso = 0.55 sigma1, roughly.
    assert written["length_scale"] == pytest.approx(0.8 * 42.0, rel=0.25)
    assert written["sigma_iso"] == pytest.approx(0.55 * written["data"]["sigma1"], rel=0.1)
    bad = subprocess.run([sys.executable, "-m", "sarvelo", "fit", "--spectra", str(tmp_path / "none.csv")],
                         capture_output=True, text=True, timeout=300)
    assert bad.returncode == 2 and "no such file" in bad.stderr



def _fit_file(tmp_path):
    k1 = np.geomspace(1e-3, 1.0, 30)
    result = sarvelo.fit(_model_table(k1, alpha_eps=0.07, length_scale=25.0, gamma=3.3),
                         out=tmp_path / "site.json")
    return tmp_path / "site.json", result


def test_boxes_take_the_fitted_parameters_and_record_them(tmp_path, cli):
    from conftest import run_cli

    from sarvelo import batch, manifest

    path, result = _fit_file(tmp_path)
    expected = {k: float(np.float32(result.parameters[k])) for k in result.parameters}
    grid = ["--points", "32,4,4", "--lengths", "128,16,16", "--seed", "3"]
    made = run_cli(cli, "generate", *grid, "--parameters", str(path), "--out", str(tmp_path / "a"))
    assert made.returncode == 0, made.stderr
    box, metadata = sarvelo.read(tmp_path / "a", with_metadata=True)
    assert {k: float(np.float32(metadata["parameters"][k])) for k in expected} == expected
    record = metadata["turbulence"]
    assert record["given_as"] == "fit" and record["fit"]["file"] == str(path)
    assert record["fit"]["sha256"] == __import__("hashlib").sha256(path.read_bytes()).hexdigest()
    assert record["fit"]["gamma_uncertainty"] == json.loads(path.read_text())["gamma_uncertainty"]
    shown = run_cli(cli, "info", str(tmp_path / "a"))
    assert shown.returncode == 0 and f"turbulence   fitted, from {path}" in shown.stdout
    same = sarvelo.generate((32, 4, 4), (128.0, 16.0, 16.0), seed=3, parameters=path)
    assert np.array_equal(box, same)
    # A manifest entry, relative to the manifest, gives the same box and record.
    (tmp_path / "m.toml").write_text('[[box]]\nout = "b"\nseed = 3\npoints = [32, 4, 4]\n'
                                     'lengths = [128.0, 16.0, 16.0]\nparameters = "site.json"\n')
    entry = manifest.load(tmp_path / "m.toml").boxes[0]
    assert batch.make_box(entry).status == batch.GENERATED
    again, recorded = sarvelo.read(tmp_path / "b", with_metadata=True)
    assert np.array_equal(again, box) and recorded["turbulence"] == record
    # Rewritten from its metadata, a box keeps the record.
    sarvelo.write(box, tmp_path / "c", metadata=metadata)
    assert sarvelo.read(tmp_path / "c", with_metadata=True)[1]["turbulence"] == record

    for extra, message in [(["--gamma", "3"], "--gamma 3: not with --parameters"),
                           (["--turbulence-class", "B"], "not with --parameters")]:
        refused = run_cli(cli, "generate", *grid, "--parameters", str(path), *extra,
                          "--out", str(tmp_path / "x"))
        assert refused.returncode != 0 and message in refused.stderr
    (tmp_path / "bad.json").write_text('{"alpha_eps": 0.1, "length_scale": -2, "gamma": 1}')
    with pytest.raises(ValueError, match="length_scale -2"):
        sarvelo.generate((32, 4, 4), (128.0, 16.0, 16.0), seed=3, parameters=tmp_path / "bad.json")
    with pytest.raises(ValueError, match="gamma together with parameters"):
        sarvelo.generate((32, 4, 4), (128.0, 16.0, 16.0), seed=3, gamma=3.0, parameters=path)


@pytest.mark.parametrize("text, message", [
    ("not json", "not JSON"),
    ("[0.1, 30, 3.9]", "expected a JSON object"),
    ('{"alpha_eps": 0.1, "length_scale": 30}', "expected gamma"),
    ('{"alpha_eps": 0.1, "length_scale": 30, "gamma": "3.9"}', "expected gamma"),
    ('{"alpha_eps": 1e39, "length_scale": 30, "gamma": 3.9}', r"alpha_eps 1e\+39: beyond single precision"),
    ('{"alpha_eps": 0.1, "length_scale": 30, "gamma": -0.5}', "gamma -0.5"),
])
def test_bad_parameter_files_are_refused(tmp_path, text, message):
    path = tmp_path / "fit.json"
    path.write_text(text)
    with pytest.raises(ValueError, match=message):
        sarvelo.generate((32, 4, 4), (128.0, 16.0, 16.0), seed=1, parameters=path)


def test_a_box_is_not_recorded_as_fitted_with_other_parameters(tmp_path):
    path, _ = _fit_file(tmp_path)
    parameters = {"points": (32, 4, 4), "lengths": (128.0, 16.0, 16.0), "alpha_eps": 0.1,
                  "length_scale": 25.0, "gamma": 3.3, "seed": 1, "alias_correction": True}
    box = sarvelo.generate(**{k: v for k, v in parameters.items()})
    with pytest.raises(ValueError, match="parameters_file"):
        sarvelo.write(box, tmp_path / "box", parameters=parameters, parameters_file=path)
