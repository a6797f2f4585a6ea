"""scripts/check_layers.py on small trees: each kind of breach it exists to
catch, and a clean tree that passes."""

import subprocess
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "check_layers.py"


def run(root):
    result = subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True,
                            text=True, check=False)
    return result.returncode, result.stdout


def tree(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root


CLEAN = {
    "src/common/error.hpp": "#pragma once\n",
    "src/numerics/fft.hpp": '#include "common/error.hpp"\n',
    "src/numerics/fft.cpp": '#include "numerics/fft.hpp"\n',
    "src/pipeline/box_writer.hpp": '#include "numerics/fft.hpp"\n#include "formats/x.hpp"\n',
    "src/formats/x.hpp": '#include "common/error.hpp"\n',
    "tools/cli/main.cpp": '#include "cli/options.hpp"\n#include "pipeline/box_writer.hpp"\n',
    "tools/cli/options.hpp": "#pragma once\n",
    "tests/unit/numerics/test_fft.cpp": '#include "numerics/fft.hpp"\n#include "support/a.hpp"\n',
    "python/sarvelo/a.py": "from . import b\n",
    "python/sarvelo/b.py": "import numpy\n",
}


def test_a_clean_tree_passes(tmp_path):
    status, out = run(tree(tmp_path, CLEAN))
    assert status == 0, out


@pytest.mark.parametrize("files, expected", [
    # An include that runs back up a layer, in src/, in the tool, in a test.
    ({"src/formats/x.hpp": '#include "pipeline/box_writer.hpp"\n'},
     'src/formats/x.hpp: includes "pipeline/box_writer.hpp"'),
    ({"tools/cli/main.cpp": '#include "numerics/fft.hpp"\n'},
     'tools/cli/main.cpp: includes "numerics/fft.hpp"'),
    ({"tests/unit/numerics/test_fft.cpp": '#include "pipeline/box_writer.hpp"\n'},
     'tests/unit/numerics/test_fft.cpp: includes "pipeline/box_writer.hpp"'),
    # A folder no table names.
    ({"src/attic/old.hpp": "#pragma once\n"}, "src/attic/old.hpp: its folder is no layer"),
    ({"tests/unit/test_loose.cpp": "#pragma once\n"}, "tests/unit/test_loose.cpp: its folder"),
    # Modules that include each other: header to header, and a source that
    # includes a header which includes the source's own header.
    ({"src/numerics/a.hpp": '#include "numerics/b.hpp"\n',
      "src/numerics/b.hpp": '#include "numerics/a.hpp"\n'},
     "include loop: src/numerics/a <-> src/numerics/b"),
    ({"src/numerics/c.hpp": "#pragma once\n", "src/numerics/c.cpp": '#include "numerics/d.hpp"\n',
      "src/numerics/d.hpp": '#include "numerics/c.hpp"\n'},
     "include loop: src/numerics/c <-> src/numerics/d"),
    # Python modules that import each other, at the top or inside a function.
    ({"python/sarvelo/b.py": "def f():\n    from .a import g\n"},
     "import loop: python/sarvelo/a <-> python/sarvelo/b"),
    # Through a package: its module imports back the module that imports it.
    ({"python/sarvelo/p/__init__.py": "from ._q import h\n",
      "python/sarvelo/p/_q.py": "from .. import a\n", "python/sarvelo/b.py": "from .p import h\n"},
     "import loop: python/sarvelo/a <-> python/sarvelo/b <-> python/sarvelo/p/__init__ <-> "
     "python/sarvelo/p/_q"),
])
def test_each_breach_is_reported(tmp_path, files, expected):
    status, out = run(tree(tmp_path, {**CLEAN, **files}))
    assert status == 1
    assert expected in out, out
