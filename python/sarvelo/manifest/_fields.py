"""A manifest's field values, from TOML or CSV text: numbers read from
their decimal text and rounded once to single precision, integers, triples,
seeds and switches; a bad value is a field error naming the field."""
from __future__ import annotations

import math
import re
from decimal import Decimal, InvalidOperation, localcontext
from typing import Any

import numpy as np

from .._values import INT32_RANGE as _INT32
from ._types import _FieldError


def float32_value(value: Decimal | int | float | str) -> float:
    """The single-precision number nearest to the decimal value (ties to
    even), as a Python float. Rounding the decimal text once, not through a
    double first, gives the float a C++ reader of the same text gets.

    Examples
    --------
    >>> from sarvelo.manifest import float32_value
    >>> float32_value("0.1"), float32_value("16777217")  # ties to even
    (0.10000000149011612, 16777216.0)
    """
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
