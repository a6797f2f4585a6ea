"""One manifest entry into its boxes (one per seed): the output template,
the turbulence (given, or through the IEC helper), the host files and the
constraints, each checked by the library's rules."""
from __future__ import annotations

import math
import os
import re
import string
from collections.abc import Iterator, Mapping
from decimal import Decimal
from pathlib import Path
from typing import Any

import numpy as np

from .. import _core
from .._values import DEFAULT_ALIAS_CORRECTION, DEFAULT_LENGTHS, DEFAULT_POINTS
from ._fields import (MAX_TEMPLATE_WIDTH, _flag, _float32_field, _integer, _number, _positive,
                     _seeds, _triple_field)
from ._types import _DIRECT, _IEC_ROUTE, FIELDS, BoxSpec, EntryError, _FieldError


def _template_fields(out: str) -> set[str]:
    try:
        parts = list(string.Formatter().parse(out))
    except ValueError as error:
        raise _FieldError("out", f"bad template {out!r}: {error}") from None
    for _, name, form, _ in parts:
        if form and any(int(n) > MAX_TEMPLATE_WIDTH for n in re.findall(r"\d+", form)):
            raise _FieldError("out", f"bad template {out!r}: field {{{name}:{form}}} asks for "
                                     f"more than {MAX_TEMPLATE_WIDTH} characters")
        if form and "{" in form:
            raise _FieldError("out", f"bad template {out!r}: nested fields are not allowed")
    return {name for _, name, _, _ in parts if name is not None}


def _fit_file(values: Mapping[str, Any], root: Path) -> Path | None:
    """The entry's fit result file (relative to the manifest), if it names one."""
    if "parameters" not in values:
        return None
    file = values["parameters"]
    if not isinstance(file, str) or not file.strip():
        raise _FieldError("parameters", f"expected the name of a fit's result file, got {file!r}")
    path = Path(file) if Path(file).is_absolute() else root / file
    return Path(os.path.normpath(path))


def _model_sigma1(values: Mapping[str, Any], category: str, wind_speed: float) -> float:
    """sigma1 of the entry's IEC turbulence model (NTM unless it names ETM or EWM)."""
    model = str(values.get("turbulence_model", "NTM")).strip()
    turbine = values.get("turbine_class")
    try:
        return _core.model_sigma1(model, category, None if turbine is None else str(turbine),
                                  wind_speed)
    except ValueError as error:
        field = "turbulence_model" if "turbulence_model" in str(error) else "turbine_class"
        raise _FieldError(field, str(error)) from None


# The fields that give a box in load-case terms.
_LOAD_CASE = ("duration", "time_step", "grid_points", "grid_width", "grid_height",
              "rotor_diameter", "tower")


def _load_case(values: Mapping[str, Any], points, lengths) -> tuple:
    """The entry's points and lengths from its load-case fields (as ``sarvelo
    generate`` chooses them: each wind speed its own length), and the load case
    as the text the box writer takes ("" without them)."""
    if not any(k in values for k in _LOAD_CASE) and values.get("scale_at") != "hub":
        return points, lengths, ""
    given: dict[str, Any] = {}
    for key in ("duration", "time_step", "grid_width", "grid_height", "rotor_diameter",
                "wind_speed", "hub_height"):
        if key in values:
            given[key] = float(_number(key, values[key]))
    if "grid_points" in values:
        counts = values["grid_points"]
        if not (isinstance(counts, list) and len(counts) == 2):
            raise _FieldError("grid_points", f"expected two counts [NY, NZ], got {counts!r}")
        given["grid_points"] = [_integer("grid_points", n) for n in counts]
    if "tower" in values:
        given["tower"] = _flag("tower", values["tower"])
    for key in ("scale_at", "points", "lengths"):
        if key in values:
            given[key] = str(values[key])
    # The written formats decide the tower line's default (None: the default ones).
    given["format"] = _words("format", values["format"]) if "format" in values else None
    result, problem = _core.load_case(given, list(lengths), list(points))
    if problem is not None:
        raise _FieldError(problem[0], problem[1])
    return tuple(result[0]), tuple(result[1]), result[2]


def _turbulence(values: Mapping[str, Any], points: tuple[int, int, int],
                lengths: tuple[float, float, float], alias: bool,
                iec_cache: dict, fit_file: Path | None = None
                ) -> tuple[float, float, float, float | None, float | None]:
    """alpha_eps, length_scale, gamma (single precision), and sigma1 and the
    box's expected variance of u per unit alpha_eps if given through the IEC
    helper. The variance is summed once per box and hub height however many
    sigma1 the entries ask for (`iec_cache`)."""
    if fit_file is not None:
        others = [k for k in (*_DIRECT, *_IEC_ROUTE) if k in values]
        if others:
            raise _FieldError(others[0], f"{others[0]} together with parameters, which gives "
                                         f"alpha_eps, length_scale and gamma")
        try:
            p = _core.fit_parameters(str(fit_file))
        except ValueError as error:
            raise _FieldError("parameters", str(error)) from None
        return p["alpha_eps"], p["length_scale"], p["gamma"], None, None
    direct = [k for k in _DIRECT if k in values]
    # The wind speed and hub height also place a box of given parameters.
    iec_given = [k for k in _IEC_ROUTE if k in values]
    routes = ("give alpha_eps, length_scale and gamma; or sigma1 and hub_height; or "
              "turbulence_class, wind_speed and hub_height")
    if direct and iec_given:
        raise _FieldError(iec_given[0], f"{iec_given[0]} together with {direct[0]}: {routes}")
    if direct:
        for k in _DIRECT:
            if k not in values:
                raise _FieldError(k, f"missing ({routes})")
        alpha_eps = _float32_field("alpha_eps", values["alpha_eps"])
        if alpha_eps == 0.0:
            raise _FieldError("alpha_eps", "expected a spectral level above 0 (0 asks for a "
                                           "tabulated level this build does not ship)")
        return (alpha_eps, _float32_field("length_scale", values["length_scale"]),
                _float32_field("gamma", values["gamma"]), None, None)
    if not iec_given:
        raise _FieldError("alpha_eps", f"no turbulence parameters: {routes}")
    if "hub_height" not in values:
        raise _FieldError("hub_height", f"missing ({routes})")
    hub_height = _positive("hub_height", values["hub_height"])
    from .. import iec

    if "sigma1" in values:
        for k in ("turbulence_class", "wind_speed"):
            if k in values:
                raise _FieldError(k, f"{k} together with sigma1: {routes}")
        sigma1 = _positive("sigma1", values["sigma1"])
    else:
        for k in ("turbulence_class", "wind_speed"):
            if k not in values:
                raise _FieldError(k, f"missing ({routes})")
        category = values["turbulence_class"]
        if not isinstance(category, str) or category.strip() not in iec.REFERENCE_INTENSITY:
            raise _FieldError("turbulence_class", f"expected one of "
                              f"{', '.join(iec.REFERENCE_INTENSITY)}, got {category!r}")
        wind_speed = _positive("wind_speed", values["wind_speed"])
        sigma1 = _model_sigma1(values, category.strip(), wind_speed)
    level = str(values.get("spectral_level", "box"))
    if level not in ("box", "annex-c"):
        raise _FieldError("spectral_level", f"expected box or annex-c, got {level!r}")
    unit_key = ("unit variance", hub_height, points, lengths, alias)
    key = (sigma1, hub_height, points, lengths, alias, level)
    if key not in iec_cache:
        try:
            iec_cache[key] = _core.iec_parameters(sigma1, hub_height, list(lengths), list(points),
                                                  alias, 0, level, iec_cache.get(unit_key))
        except ValueError as error:
            raise _FieldError("sigma1" if "sigma1" in values else "hub_height",
                              str(error)) from None
        iec_cache[unit_key] = iec_cache[key]["unit_variance"]
    p = iec_cache[key]
    return (float(np.float32(p["alpha_eps"])), float(np.float32(p["length_scale"])),
            float(np.float32(p["gamma"])), sigma1, p["unit_variance"])


def _model(values: Mapping[str, Any]) -> str:
    model = values.get("model", "tensor")
    if model not in ("tensor", "kaimal"):
        raise _FieldError("model", f"expected tensor or kaimal, got {model!r}")
    if model == "tensor" and "vw_coherence" in values:
        raise _FieldError("vw_coherence", "only used with model = \"kaimal\"")
    if model == "kaimal":
        for key in (*_DIRECT, "constraints", "spectral_level"):
            if key in values:
                raise _FieldError(key, "for the tensor model's boxes, not the Kaimal model's")
        if values.get("extent", "requested") != "requested":
            raise _FieldError("extent", "a Kaimal field is the host grid's; it has no internal "
                                        "extent")
    return model


def _kaimal_turbulence(values: Mapping[str, Any], fit_file: Path | None) -> float:
    """sigma1 of a Kaimal entry's IEC turbulence (Lambda1 follows from its hub
    height); the tensor parameters are not derived."""
    if fit_file is not None:
        raise _FieldError("parameters", "for the tensor model's boxes, not the Kaimal model's")
    from .. import iec

    if "sigma1" in values and "turbulence_class" in values:
        raise _FieldError("sigma1", "give turbulence_class or sigma1, not both")
    if "hub_height" not in values:
        raise _FieldError("hub_height", "missing (the Kaimal model needs the IEC turbulence: "
                                        "turbulence_class or sigma1, with hub_height)")
    _positive("hub_height", values["hub_height"])
    if "sigma1" in values:
        return _positive("sigma1", values["sigma1"])
    if "turbulence_class" not in values or "wind_speed" not in values:
        raise _FieldError("turbulence_class" if "turbulence_class" not in values else "wind_speed",
                          "missing (the Kaimal model needs the IEC turbulence: turbulence_class "
                          "and wind_speed, or sigma1, with hub_height)")
    category = values["turbulence_class"]
    if not isinstance(category, str) or category.strip() not in iec.REFERENCE_INTENSITY:
        raise _FieldError("turbulence_class", f"expected one of "
                          f"{', '.join(iec.REFERENCE_INTENSITY)}, got {category!r}")
    return _model_sigma1(values, category.strip(), _positive("wind_speed", values["wind_speed"]))


def _words(field_name: str, value: Any) -> list[str]:
    if isinstance(value, str):
        value = [part for part in re.split(r"[\s,;]+", value.strip()) if part]
    if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
        raise _FieldError(field_name, f"expected a list of names, got {value!r}")
    return value


def _host_choice(values: Mapping[str, Any], points, lengths, extent: str,
                 name: str | None, alias: bool, fit_file: Path | None = None,
                 load_case: str = "", unit_variance: float | None = None) -> str:
    """The host fields, checked by the library's rules (those of ``sarvelo
    generate``), as the choice text the box writer takes; `unit_variance`
    (the IEC route's, if known) spares the choice its sum over the box."""
    given: dict[str, Any] = {"name": name if isinstance(name, str) else None,
                             "alias_correction": alias, "load_case": load_case,
                             "unit_variance": unit_variance,
                             "history": f"sarvelo batch (Python, Sarvelo {_core.__version__})"}
    if "format" in values:
        given["format"] = _words("format", values["format"])
    if "x_order" in values:
        given["x_order"] = str(values["x_order"]).strip()
    if "turbulence_class" in values:
        given["turbulence_class"] = str(values["turbulence_class"]).strip()
    for key in ("turbulence_model", "turbine_class", "spectral_level", "scale_at", "model",
                "vw_coherence"):
        if key in values:
            given[key] = str(values[key]).strip()
    if fit_file is not None:
        given["parameters"] = str(fit_file)
    for key in ("wind_speed", "hub_height", "sigma1"):
        if key in values:
            given[key] = _positive(key, values[key])
    if "shear_exponent" in values:
        given["shear_exponent"] = float(_number("shear_exponent", values["shear_exponent"]))
    for key in ("scale_to_target", "remove_mean", "compress"):
        if key in values:
            given[key] = _flag(key, values[key])
    if "target_sigma" in values:
        given["target_sigma"] = [float(_number("target_sigma", v))
                                 for v in _triple_field("target_sigma", values["target_sigma"])]
    choice, problem = _core.choose_box(given, list(lengths), list(points), extent == "internal")
    if problem is not None:
        raise _FieldError(problem[0], problem[1])
    return choice


def _constraints(values: Mapping[str, Any], root: Path) -> tuple | None:
    """The constraint fields of a box: the file (relative to the manifest's
    directory), the entry's wind speed (frozen turbulence carries the box past
    the sensors at it), the noise and the series-mean switch; None without a
    file."""
    if "constraints" not in values:
        for k in ("constraint_noise", "subtract_series_mean"):
            if k in values:
                raise _FieldError(k, "only used with constraints")
        return None
    file = values["constraints"]
    if not isinstance(file, str) or not file.strip():
        raise _FieldError("constraints", f"expected the name of a time-series file, got {file!r}")
    path = Path(file) if Path(file).is_absolute() else root / file
    if not path.is_file():
        raise _FieldError("constraints", f"{path} is no readable file")
    if "wind_speed" not in values:
        raise _FieldError("wind_speed", "missing: constraints need the mean wind speed (m/s) "
                          "that carries the box past the sensors")
    for key in ("remove_mean", "scale_to_target"):
        if _flag(key, values.get(key, False)):
            raise _FieldError(key, f"{key} moves the samples the constraints fix; not both")
    noise = None
    if "constraint_noise" in values:
        noise = float(_number("constraint_noise", values["constraint_noise"]))
        if not (math.isfinite(noise) and noise >= 0):
            raise _FieldError("constraint_noise",
                              f"expected 0 or more, got {values['constraint_noise']}")
    return (Path(os.path.normpath(path)), _positive("wind_speed", values["wind_speed"]), noise,
            _flag("subtract_series_mean", values.get("subtract_series_mean", False)))


def _library_check(points, lengths, alias, alpha_eps, length_scale, gamma, seed) -> None:
    problem = _core.parameter_error(list(lengths), list(points), alias, alpha_eps, length_scale,
                                    gamma, seed)
    if problem is not None:
        option, message = problem  # the option is named as the manifest field
        raise _FieldError(option, message)


def _boxes_of(label: str, values: Mapping[str, Any], root: Path,
              iec_cache: dict) -> Iterator[BoxSpec | EntryError]:
    """The boxes of one entry (one per seed), or the entry's error."""
    name = values.get("name")
    shown = f'{label} ("{name}")' if isinstance(name, str) and name else label
    try:
        for key in values:
            if key not in FIELDS:
                raise _FieldError(key, f"unknown field (known: {', '.join(FIELDS)})")
        if name is not None and not isinstance(name, str):
            raise _FieldError("name", f"expected text, got {name!r}")
        if "seed" in values and "seeds" in values:
            raise _FieldError("seeds", "give seed or seeds, not both")
        if "seed" in values:
            seeds = [_integer("seed", values["seed"])]
        elif "seeds" in values:
            seeds = _seeds(values["seeds"])
        else:
            raise _FieldError("seed", "missing (give seed or seeds)")
        if len(set(seeds)) != len(seeds):
            raise _FieldError("seeds", f"a seed is repeated in {seeds}")
        out = values.get("out")
        if not isinstance(out, str) or not out.strip():
            raise _FieldError("out", "missing; name the output directory")
        placeholders = _template_fields(out)
        if len(seeds) > 1 and "seed" not in placeholders:
            raise _FieldError("out", f"{out!r} must hold {{seed}} for several seeds")
        for placeholder in placeholders - {"seed"}:
            if placeholder not in FIELDS or placeholder not in values:
                raise _FieldError("out", f"{out!r}: {{{placeholder}}} is no field of the entry")

        raw_points = _triple_field("points", values.get("points", list(DEFAULT_POINTS)))
        points = tuple(_integer("points", p) for p in raw_points)
        raw_lengths = _triple_field("lengths", values.get("lengths", list(DEFAULT_LENGTHS)))
        lengths = tuple(_float32_field("lengths", v) for v in raw_lengths)
        alias = _flag("alias_correction", values.get("alias_correction",
                                                     DEFAULT_ALIAS_CORRECTION))
        extent = values.get("extent", "requested")
        if extent not in ("requested", "internal"):
            raise _FieldError("extent", f"expected requested or internal, got {extent!r}")
        maths = values.get("maths", "portable")
        if maths not in ("portable", "system"):
            raise _FieldError("maths", f"expected portable or system, got {maths!r}")
        points, lengths, load_case = _load_case(values, points, lengths)
        # The sizes first: the IEC helper sums over the box's wavenumbers.
        _library_check(points, lengths, alias, 1.0, 1.0, 0.0, 0)
        fit_file = _fit_file(values, root)
        model = _model(values)
        unit_variance = None
        if model == "kaimal":
            alpha_eps, length_scale, gamma = 0.0, 0.0, 0.0
            sigma1 = _kaimal_turbulence(values, fit_file)
        else:
            alpha_eps, length_scale, gamma, sigma1, unit_variance = _turbulence(
                values, points, lengths, alias, iec_cache, fit_file)
            _library_check(points, lengths, alias, alpha_eps, length_scale, gamma, 0)
        choice = _host_choice(values, points, lengths, extent, name, alias, fit_file,
                              load_case, unit_variance)
        constraints = _constraints(values, root)
    except _FieldError as error:
        yield EntryError(shown, error.field, str(error), name=name if isinstance(name, str)
                         else "")
        return

    for seed in seeds:
        fields = {k: (str(v) if isinstance(v, Decimal) else v) for k, v in values.items()}
        fields["seed"] = seed
        directory = Path(out.format_map(fields))
        directory = directory if directory.is_absolute() else root / directory
        box_name = name or os.path.relpath(directory, root)
        yield BoxSpec(f"{shown}, seed {seed}" if len(seeds) > 1 else shown, box_name, seed,
                      Path(os.path.normpath(directory)), points, lengths, alpha_eps,
                      length_scale, gamma, alias, extent, sigma1, choice, constraints, maths,
                      model)
