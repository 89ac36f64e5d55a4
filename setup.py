"""Builds brackwater_dat's extension from the same sources as the CMake build,
read from the project's one list of them (cmake/sources.cmake): the library,
its diff and writer, and the module under python/src."""

from __future__ import annotations

import re
import sys
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

ParallelCompile("BRACKWATER_BUILD_JOBS").install()  # every core unless the variable says

root = Path(__file__).parent
library = root / "crates" / "brackwater-dat"
version = re.search(r"project\(brackwater_dat VERSION ([0-9.]+)",
                    (root / "CMakeLists.txt").read_text()).group(1)  # type: ignore[union-attr]
platform = "windows" if sys.platform == "win32" else "posix"
sys.path.insert(0, str(root / "scripts"))
from sources import source_lists  # noqa: E402  (scripts/sources.py)

lists = source_lists(root)
sources = [root / path for name in ("BRACKWATER_DAT_SOURCES", f"BRACKWATER_DAT_{platform.upper()}_SOURCES",
                                    "BRACKWATER_DAT_DIFF_SOURCES", "BRACKWATER_DAT_WRITER_SOURCES",
                                    f"BRACKWATER_DAT_WRITER_{platform.upper()}_SOURCES",
                                    "BRACKWATER_PYTHON_SOURCES")
           for path in lists[name]]

extension = Pybind11Extension(
    "brackwater_dat._native",
    [str(p.relative_to(root)) for p in sources],
    include_dirs=[str(library / d) for d in ("include", "src", "diff/include", "writer/include")],
    define_macros=[("BRACKWATER_VERSION", f'"{version}"'),
                   ("BRACKWATER_DAT_SOURCE_DIR", f'"{library.resolve()}"')],
    extra_compile_args=["-std=c++23", "-O2"],
    cxx_std=0,
)

# Build files stay under build/ beside the CMake builds; setuptools wants the
# folder for egg_info to exist.
(root / "build" / "python-wheel").mkdir(parents=True, exist_ok=True)

setup(
    version=version,
    package_dir={"": "python"},
    packages=["brackwater_dat"],
    package_data={"brackwater_dat": ["py.typed", "__init__.pyi"]},
    ext_modules=[extension],
    cmdclass={"build_ext": build_ext},
    options={"build": {"build_base": "build/python-wheel"},
             "egg_info": {"egg_base": "build/python-wheel"}},
    zip_safe=False,
)
