"""Batch manifests: the boxes of a batch, from a TOML or a CSV file.

A TOML manifest holds an optional ``[defaults]`` table, any number of
``[[box]]`` entries, and any number of ``[[grid]]`` entries, each a list of
parameter sets (``[[grid.set]]``) times a list of seeds::

    [defaults]
    points = [1024, 32, 32]
    lengths = [4096.0, 128.0, 128.0]

    [[box]]
    out = "boxes/calm"
    seed = 1
    alpha_eps = 0.05
    length_scale = 29.4
    gamma = 3.9

    [[grid]]
    out = "boxes/{name}/seed{seed}"
    seeds = [1, 2, 3, 4, 5, 6]
    hub_height = 90.0
      [[grid.set]]
      name = "v08"
      turbulence_class = "B"
      wind_speed = 8.0
      [[grid.set]]
      name = "v12"
      sigma1 = 1.9

A CSV manifest has a header row naming the fields and one row per parameter
set; ``points`` and ``lengths`` cells hold three numbers separated by spaces,
commas, semicolons or ``x``; ``seeds`` cells hold a list (``1 2 3``) or a
range (``1-6``). Lines starting with ``#`` are comments.

Fields of a box (a grid's fields apply to all its sets, ``[defaults]`` to
every entry, and the nearest one wins; the way the turbulence is given, too,
is that of the nearest level giving any of it):

- ``out``: output directory, relative to the manifest's directory; it may use
  ``{name}``, ``{seed}`` and any other field of the entry, and must use
  ``{seed}`` when the entry has several seeds.
- ``seed`` or ``seeds``; ``name`` (the box's name in the summary).
- ``points``, ``lengths``, ``alias_correction``, ``extent``, ``maths``: as for
  ``sarvelo generate`` (defaults 1024,32,32; 4096,128,128; true; requested;
  portable).
- The turbulence, one of: ``alpha_eps``, ``length_scale`` and ``gamma``;
  ``sigma1`` and ``hub_height`` (IEC 61400-1, :mod:`sarvelo.iec`); or
  ``turbulence_class`` (A+, A, B, C), ``wind_speed`` and ``hub_height`` (the
  normal turbulence model's sigma1).
- ``constraints``: a time-series file (CSV ``time,y,z,u[,v,w]`` or netCDF,
  relative to the manifest's directory) the box must pass through, as
  ``sarvelo generate --constraints``, carried past the sensors at the entry's
  ``wind_speed``; ``constraint_noise`` (m/s) and ``subtract_series_mean`` go
  with it. sarvelo.json records the file's SHA-256; a rerun makes the box
  again when the file changed.
- The host files, as for ``sarvelo generate``: ``format`` (a list, or text
  such as ``"raw,bts"``; default raw), ``x_order``, ``wind_speed`` and
  ``hub_height`` (the site, also with alpha_eps given), ``shear_exponent``,
  ``scale_to_target``, ``target_sigma``, ``remove_mean``.

The fields are exactly the keys of the tool's input file
(``sarvelo generate --config``), with the same defaults.

Numbers are read from their decimal text and rounded once to single
precision, as ``sarvelo generate`` reads its options, so that a box of the
batch has the bits of the same box made by the tool. An entry that is wrong
becomes an :class:`EntryError` naming the entry and the field; the others
are unaffected.
"""
from __future__ import annotations

import csv
import math
import os
import re
import string
from collections.abc import Iterator, Mapping
from dataclasses import dataclass, field
from decimal import Decimal, InvalidOperation, localcontext
from pathlib import Path
from typing import Any, Optional

import numpy as np

from ._values import DEFAULT_LENGTHS, DEFAULT_POINTS  # re-exported: part of this module's interface
from ._values import INT32_RANGE as _INT32

try:
    import tomllib
except ModuleNotFoundError:  # before Python 3.11: CSV manifests only
    tomllib = None

from . import _core
from ._values import DEFAULT_ALIAS_CORRECTION

_DIRECT = ("alpha_eps", "length_scale", "gamma")
_IEC = ("sigma1", "turbulence_class", "wind_speed", "hub_height")
_IEC_ROUTE = ("sigma1", "turbulence_class")  # the fields that choose the IEC route
#: The fields of a box, the same as the keys of ``sarvelo generate --config``.
FIELDS = tuple(_core.BOX_FIELDS)


class ManifestError(ValueError):
    """A manifest that cannot be read at all: missing, unparsable, or of a
    shape no entry can be taken from."""


class _FieldError(ValueError):
    def __init__(self, field_name: str, message: str) -> None:
        super().__init__(message)
        self.field = field_name


@dataclass(frozen=True)
class BoxSpec:
    """One box of a batch, with every value as the library receives it
    (floats already rounded to single precision)."""

    label: str  # where the manifest states it, for messages
    name: str
    seed: int
    out: Path  # absolute
    points: tuple[int, int, int]
    lengths: tuple[float, float, float]
    alpha_eps: float
    length_scale: float
    gamma: float
    alias_correction: bool = DEFAULT_ALIAS_CORRECTION
    extent: str = "requested"
    sigma1: float | None = None  # the requested sigma_u when given through the IEC helper
    choice: str = ""  # host files, site, provenance and adjustments (the library's JSON text)
    # Time series the box passes through: file (absolute), wind_speed (m/s),
    # noise (m/s or None for the default) and subtract_series_mean; or None.
    constraints: tuple | None = None
    maths: str = "portable"  # the maths library behind the bits: portable or system

    def constraint_arguments(self) -> dict | None:
        """The constraints as the box writer takes them."""
        if self.constraints is None:
            return None
        file, wind_speed, noise, subtract = self.constraints
        return dict(file=str(file), wind_speed=wind_speed, noise=noise,
                    subtract_series_mean=subtract)

    @property
    def parameter_key(self) -> tuple:
        """Everything the amplitudes of the box depend on: equal keys differ
        only by seed."""
        return (self.points, self.lengths, self.alpha_eps, self.length_scale, self.gamma,
                self.alias_correction)

    @property
    def series_key(self) -> tuple:
        """Everything the files of the box depend on but the seed: boxes of
        equal keys can come from one series."""
        return (*self.parameter_key, self.extent, self.choice, self.constraints, self.maths)


@dataclass(frozen=True)
class EntryError:
    """A manifest entry that gives no box: which entry, which field, why."""

    label: str
    field: str | None
    message: str
    name: str = ""
    seed: int | None = None

    def __str__(self) -> str:
        return f"{self.label}: {self.field}: {self.message}" if self.field else \
            f"{self.label}: {self.message}"


@dataclass
class Manifest:
    """The boxes and the entry errors of a manifest, in the manifest's order."""

    path: Path
    items: list[BoxSpec | EntryError] = field(default_factory=list)

    @property
    def boxes(self) -> list[BoxSpec]:
        return [item for item in self.items if isinstance(item, BoxSpec)]

    @property
    def errors(self) -> list[EntryError]:
        return [item for item in self.items if isinstance(item, EntryError)]


# --- numbers ---------------------------------------------------------------

def float32_value(value: Decimal | int | float | str) -> float:
    """The single-precision number nearest to the decimal value (ties to
    even), as a Python float. Rounding the decimal text once, not through a
    double first, gives the float a C++ reader of the same text gets."""
    exact = value if isinstance(value, Decimal) else Decimal(value)
    if not exact.is_finite():
        return float(exact)
    guess = np.float32(float(exact))
    limit = np.finfo(np.float32).max
    if not np.isfinite(guess) or abs(exact) > Decimal(float(limit)):
        raise ValueError("beyond the range of a 32-bit float")
    with localcontext() as context:
        context.prec = 400  # every float32 is exact in this many digits
        candidates = [np.nextafter(guess, np.float32(-np.inf)), guess,
                      np.nextafter(guess, np.float32(np.inf))]
        candidates = [c for c in candidates if np.isfinite(c)]

        def distance(c: np.float32) -> tuple[Decimal, int]:
            return abs(Decimal(float(c)) - exact), int(np.array(c).view(np.uint32)) & 1

        return float(min(candidates, key=distance))


def _number(field_name: str, value: Any) -> Decimal:
    if isinstance(value, bool):
        raise _FieldError(field_name, f"expected a number, got {value!r}")
    if isinstance(value, (int, Decimal)):
        return Decimal(value)
    if isinstance(value, float):
        return Decimal(repr(value))
    if isinstance(value, str):
        try:
            return Decimal(value.strip())
        except InvalidOperation:
            pass
    raise _FieldError(field_name, f"expected a number, got {value!r}")


def _float32_field(field_name: str, value: Any) -> float:
    """A manifest field's number (text, TOML or CSV) rounded to single
    precision through its decimal value; for Python values see
    generation._float32."""
    try:
        return float32_value(_number(field_name, value))
    except ValueError as error:
        if isinstance(error, _FieldError):
            raise
        raise _FieldError(field_name, f"{value}: {error}") from None


def _positive(field_name: str, value: Any, *, allow_zero: bool = False) -> float:
    number = float(_number(field_name, value))
    if not math.isfinite(number) or number < 0.0 or (number == 0.0 and not allow_zero):
        wanted = "finite and not negative" if allow_zero else "finite and positive"
        raise _FieldError(field_name, f"expected a number {wanted}, got {value}")
    return number


def _integer(field_name: str, value: Any) -> int:
    if isinstance(value, bool):
        raise _FieldError(field_name, f"expected an integer, got {value!r}")
    if isinstance(value, str):
        text = value.strip()
        if not re.fullmatch(r"[+-]?\d+", text):
            raise _FieldError(field_name, f"expected an integer, got {value!r}")
        value = int(text)
    if not isinstance(value, int):
        raise _FieldError(field_name, f"expected an integer, got {value}")
    if not _INT32[0] <= value <= _INT32[1]:
        raise _FieldError(field_name, f"expected a 32-bit integer, got {value}")
    return value


def _triple_field(field_name: str, value: Any) -> list[Any]:
    """A manifest field's three values: a list, or text such as "1024,32,32"."""
    if isinstance(value, str):
        value = [part for part in re.split(r"[\s,;xX]+", value.strip()) if part]
    if not isinstance(value, list) or len(value) != 3:
        raise _FieldError(field_name, f"expected three numbers (x, y, z), got {value!r}")
    return value


#: Seeds one entry may give, and the width a template field may ask for:
#: far beyond any batch, short of exhausting memory.
MAX_SEEDS = 100_000
MAX_TEMPLATE_WIDTH = 255


def _seeds(value: Any) -> list[int]:
    if isinstance(value, str):
        text = value.strip()
        if match := re.fullmatch(r"([+-]?\d+)\s*-\s*([+-]?\d+)", text):
            first, last = int(match[1]), int(match[2])
            if last < first:
                raise _FieldError("seeds", f"empty range {text!r}")
            if last - first >= MAX_SEEDS:
                raise _FieldError("seeds", f"range {text!r} gives {last - first + 1} seeds, "
                                           f"at most {MAX_SEEDS} per entry")
            value = list(range(first, last + 1))
        else:
            value = [part for part in re.split(r"[\s,;]+", text) if part]
    if not isinstance(value, list) or not value:
        raise _FieldError("seeds", f"expected a list of integers or a range like 1-6, "
                                   f"got {value!r}")
    if len(value) > MAX_SEEDS:
        raise _FieldError("seeds", f"{len(value)} seeds, at most {MAX_SEEDS} per entry")
    return [_integer("seeds", s) for s in value]


def _flag(field_name: str, value: Any) -> bool:
    if isinstance(value, bool):
        return value
    if isinstance(value, str) and value.strip().lower() in ("true", "false", "1", "0", "yes",
                                                             "no"):
        return value.strip().lower() in ("true", "1", "yes")
    raise _FieldError(field_name, f"expected true or false, got {value!r}")


# --- entries -------------------------------------------------------------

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


def _turbulence(values: Mapping[str, Any], points: tuple[int, int, int],
                lengths: tuple[float, float, float], alias: bool,
                iec_cache: dict) -> tuple[float, float, float, float | None]:
    """alpha_eps, length_scale, gamma (single precision) and sigma1 if given
    through the IEC helper."""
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
                _float32_field("gamma", values["gamma"]), None)
    if not iec_given:
        raise _FieldError("alpha_eps", f"no turbulence parameters: {routes}")
    if "hub_height" not in values:
        raise _FieldError("hub_height", f"missing ({routes})")
    hub_height = _positive("hub_height", values["hub_height"])
    from . import iec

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
        sigma1 = iec.normal_turbulence_sigma1(wind_speed, category.strip())
    key = (sigma1, hub_height, points, lengths, alias)
    if key not in iec_cache:
        try:
            iec_cache[key] = iec.iec_parameters(sigma1, hub_height, points, lengths,
                                                alias_correction=alias)
        except ValueError as error:
            raise _FieldError("sigma1" if "sigma1" in values else "hub_height",
                              str(error)) from None
    p = iec_cache[key]
    return (float(np.float32(p.alpha_eps)), float(np.float32(p.length_scale)),
            float(np.float32(p.gamma)), sigma1)


def _words(field_name: str, value: Any) -> list[str]:
    if isinstance(value, str):
        value = [part for part in re.split(r"[\s,;]+", value.strip()) if part]
    if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
        raise _FieldError(field_name, f"expected a list of names, got {value!r}")
    return value


def _host_choice(values: Mapping[str, Any], points, lengths, extent: str,
                 name: str | None) -> str:
    """The host fields, checked by the library's rules (those of ``sarvelo
    generate``), as the choice text the box writer takes."""
    from . import _core

    given: dict[str, Any] = {"name": name if isinstance(name, str) else None,
                             "history": f"sarvelo batch (Python, Sarvelo {_core.__version__})"}
    if "format" in values:
        given["format"] = _words("format", values["format"])
    if "x_order" in values:
        given["x_order"] = str(values["x_order"]).strip()
    if "turbulence_class" in values:
        given["turbulence_class"] = str(values["turbulence_class"]).strip()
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


# Library argument names as manifest fields.
_LIBRARY_FIELDS = {"length_scale": "length_scale", "alpha_eps": "alpha_eps",
                   "shear_gamma": "gamma", "seed": "seed"}


def _library_check(points, lengths, alias, alpha_eps, length_scale, gamma, seed) -> None:
    from . import _core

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
        # The sizes first: the IEC helper sums over the box's wavenumbers.
        _library_check(points, lengths, alias, 1.0, 1.0, 0.0, 0)
        alpha_eps, length_scale, gamma, sigma1 = _turbulence(values, points, lengths, alias,
                                                             iec_cache)
        _library_check(points, lengths, alias, alpha_eps, length_scale, gamma, 0)
        choice = _host_choice(values, points, lengths, extent, name)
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
                      length_scale, gamma, alias, extent, sigma1, choice, constraints, maths)


def _table(where: str, value: Any) -> dict[str, Any]:
    if not isinstance(value, dict):
        raise ManifestError(f"{where}: expected a table of fields")
    return value


def _tables(where: str, value: Any) -> list[dict[str, Any]]:
    if not isinstance(value, list) or not all(isinstance(v, dict) for v in value):
        raise ManifestError(f"{where}: expected an array of tables ([[{where}]])")
    return value


# Entries as (label, merged fields, a problem of the entry's shape or None).
Entries = Iterator[tuple[str, dict[str, Any], Optional[str]]]


def _merged(*levels: Mapping[str, Any]) -> dict[str, Any]:
    """Fields of nested levels (farthest first); the nearest value wins. The
    way the turbulence is given is that of the nearest level that gives any
    of it, so a box or set with sigma1 is not mixed with an alpha_eps from
    the defaults."""
    def way(key: str) -> str | None:
        return "direct" if key in _DIRECT else "iec" if key in _IEC_ROUTE else None

    merged: dict[str, Any] = {}
    ways: set[str] = set()  # of the nearest level giving any turbulence field
    for level in reversed(levels):
        for key, value in level.items():
            if way(key) is None or not ways or way(key) in ways:
                merged.setdefault(key, value)
        ways = ways or {w for w in map(way, level) if w}
    return merged


def _toml_entries(path: Path) -> Entries:
    if tomllib is None:
        raise ManifestError(f"{path}: TOML manifests need Python 3.11 or later (tomllib); "
                            "use a CSV manifest")
    try:
        with open(path, "rb") as stream:
            document = tomllib.load(stream, parse_float=Decimal)
    except tomllib.TOMLDecodeError as error:
        raise ManifestError(f"{path}: {error}") from None
    except RecursionError:
        raise ManifestError(f"{path}: tables or arrays nested too deeply") from None
    for key in document:
        if key not in ("defaults", "box", "grid"):
            raise ManifestError(f"{path}: unknown table or key {key!r} "
                                "(expected [defaults], [[box]] and [[grid]])")
    defaults = _table(f"{path}: [defaults]", document.get("defaults", {}))
    boxes = _tables("box", document.get("box", []))
    grids = _tables("grid", document.get("grid", []))
    for key in document:  # [[box]] and [[grid]] in the file's order
        if key == "box":
            for i, box in enumerate(boxes, 1):
                yield f"box {i}", _merged(defaults, box), None
        elif key == "grid":
            yield from _grid_entries(defaults, grids)


def _grid_entries(defaults: dict[str, Any], grids: list[dict[str, Any]]) -> Entries:
    for i, grid in enumerate(grids, 1):
        common = {k: v for k, v in grid.items() if k != "set"}
        sets = _tables(f"grid.set of grid {i}", grid.get("set", [{}]))
        for j, parameter_set in enumerate(sets, 1):
            label = f"grid {i} set {j}" if "set" in grid else f"grid {i}"
            yield label, _merged(defaults, common, parameter_set), None


def _csv_entries(path: Path) -> Entries:
    try:
        # A byte-order mark, as spreadsheets write it, is not part of the header.
        with open(path, newline="", encoding="utf-8-sig") as stream:
            lines = [(n, line) for n, line in enumerate(stream, 1)
                     if line.strip() and not line.lstrip().startswith("#")]
    except UnicodeDecodeError as error:
        raise ManifestError(f"{path}: not UTF-8 text: {error}") from None
    if not lines:
        raise ManifestError(f"{path}: no header row")
    rows = list(csv.reader([line for _, line in lines], skipinitialspace=True))
    header = [h.strip() for h in rows[0]]
    repeated = sorted({h for h in header if h and header.count(h) > 1})
    if repeated:
        raise ManifestError(f"{path}: the header names {', '.join(repeated)} more than once")
    for (number, _), row in zip(lines[1:], rows[1:]):
        values = {h: cell.strip() for h, cell in zip(header, row) if h and cell.strip()}
        problem = (f"{len(row)} cells, the header names {len(header)}"
                   if len(row) > len(header) else None)
        yield f"line {number}", values, problem


def load(path: str | os.PathLike[str], root: str | os.PathLike[str] | None = None) -> Manifest:
    """Reads a manifest (``.toml`` or ``.csv``) into boxes and entry errors.

    Args:
        path: the manifest file.
        root: directory that relative output directories are taken from
            (default: the manifest's own directory).

    Raises:
        ManifestError: the file cannot be read or is no manifest at all.
    """
    path = Path(path)
    base = Path(root) if root is not None else path.parent
    base = base.resolve()
    if not path.is_file():
        raise ManifestError(f"{path}: no such file")
    entries = _csv_entries(path) if path.suffix.lower() == ".csv" else _toml_entries(path)
    manifest = Manifest(path)
    iec_cache: dict = {}
    seen: dict[str, str] = {}  # by the directory's resolved path: links lead to one place
    for label, values, problem in entries:
        if problem:
            manifest.items.append(EntryError(label, None, problem))
            continue
        for item in _boxes_of(label, values, base, iec_cache):
            place = os.path.realpath(item.out) if isinstance(item, BoxSpec) else ""
            if isinstance(item, BoxSpec) and place in seen:
                item = EntryError(item.label, "out", f"{item.out} is also the directory of "
                                  f"{seen[place]}", name=item.name, seed=item.seed)
            elif isinstance(item, BoxSpec):
                seen[place] = item.label
            manifest.items.append(item)
    if not manifest.items:
        raise ManifestError(f"{path}: no boxes (expected [[box]] or [[grid]] entries, or CSV "
                            "rows)")
    return manifest
