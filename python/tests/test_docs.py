"""The package's documentation: every public function shows how it is called
in a doctested Examples section (ctest runs them as python.doctests)."""
from __future__ import annotations

import importlib
import inspect
import pkgutil

import sarvelo


def value_module(value):
    return importlib.import_module(value.__module__) if hasattr(value, "__module__") else None


def public_functions():
    modules = [sarvelo] + [importlib.import_module(m.name) for m in
                           pkgutil.walk_packages(sarvelo.__path__, "sarvelo.")
                           if not any(part.startswith("_") for part in m.name.split("."))]
    for module in modules:
        names = getattr(module, "__all__", None) or dir(module)
        for name in names:
            value = getattr(module, name, None)
            exported = name in getattr(module, "__all__", ()) or value_module(value) == module
            if inspect.isfunction(value) and not name.startswith("_") and exported:
                yield f"{module.__name__}.{name}", value


def test_every_public_function_has_a_doctested_examples_section():
    functions = dict(public_functions())
    assert len(functions) > 50 and "sarvelo.theory.one_point_spectra" in functions
    missing = [name for name, function in functions.items()
               if "Examples\n" not in (function.__doc__ or "") or ">>> " not in function.__doc__]
    assert not missing
