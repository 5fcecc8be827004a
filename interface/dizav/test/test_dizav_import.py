"""Importing the module dizav (libzandrel.so itself) with Debian's python3."""
import os
import subprocess
import sys

import dizav


def test_submodules():
    assert dizav.__name__ == "dizav"
    assert dizav.__doc__ == "Global zdpie bindings"
    assert dizav.tera.__name__ == "tera"
    assert dizav.tera.__doc__ == "Submodule tera"
    assert dizav.dast.__name__ == "dast"
    assert dizav.dast.__doc__ == "Submodule dast"
    assert type(dizav.tera) is type(dizav)
    # Attributes of the root module, not entries of the module table.
    assert "tera" not in sys.modules and "dast" not in sys.modules


def test_module_file_is_the_library():
    path = os.path.realpath(dizav.__file__)
    assert os.path.basename(path).startswith("libzandrel.so")


def test_import_prints_three_statistics_lines():
    out = subprocess.run([sys.executable, "-c", "import dizav"], capture_output=True, text=True,
                         check=True).stdout
    lines = out.splitlines()
    assert len(lines) == 3
    assert lines[0].startswith("dizav: ") and lines[0].endswith(" enums")
    assert " modules, " in lines[0] and " methods, " in lines[0] and " classes, " in lines[0]
    assert lines[1].startswith("  args: ") and lines[1].endswith(" arrays")
    assert lines[2].startswith("  types: ") and lines[2].endswith(" object")


def test_interpreter_is_debian_python():
    assert sys.executable.startswith("/usr/bin/python3")
    assert sys.version_info[:2] >= (3, 11)
