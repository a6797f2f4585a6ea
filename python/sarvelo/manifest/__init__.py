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
  normal turbulence model's sigma1); or ``parameters``, the JSON file of
  ``python3 -m sarvelo fit --out`` (relative to the manifest's directory),
  which sarvelo.json records with its SHA-256.
- ``constraints``: a time-series file (CSV ``time,y,z,u[,v,w]`` or netCDF,
  relative to the manifest's directory) the box must pass through, as
  ``sarvelo generate --constraints``, carried past the sensors at the entry's
  ``wind_speed``; ``constraint_noise`` (m/s) and ``subtract_series_mean`` go
  with it. sarvelo.json records the file's SHA-256; a rerun makes the box
  again when the file changed.
- ``model``: ``"tensor"`` (the default) or ``"kaimal"``: an IEC Kaimal
  wind field on the entry's load-case grid (``duration``, ``grid_points``,
  ``grid_width``, ``wind_speed``, ``hub_height``) with its IEC turbulence
  (``turbulence_class`` or ``sigma1``) and host formats only, as ``sarvelo
  generate --model kaimal``; ``vw_coherence`` (``"none"`` or ``"iec"``) goes
  with it. A rerun keeps a field made with the same grid, run, turbulence,
  coherence, seed and maths.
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

from .._values import DEFAULT_LENGTHS, DEFAULT_POINTS  # part of this module's interface
from ._fields import MAX_SEEDS, MAX_TEMPLATE_WIDTH, float32_value
from ._reading import load
from ._types import FIELDS, BoxSpec, EntryError, Manifest, ManifestError

__all__ = ["DEFAULT_LENGTHS", "DEFAULT_POINTS", "FIELDS", "MAX_SEEDS", "MAX_TEMPLATE_WIDTH",
           "BoxSpec", "EntryError", "Manifest", "ManifestError", "float32_value", "load"]
