#!/usr/bin/env python3
"""Prints the sources of the lists named, one path a line, from the project's
one list of them (cmake/sources.cmake), paths from the project's root:

    scripts/sources.py BRACKWATER_DAT_SOURCES BRACKWATER_DAT_POSIX_SOURCES
"""

from __future__ import annotations

import re
import sys
from pathlib import Path


def source_lists(root: Path) -> dict[str, list[str]]:
    """Every `set(NAME ...)` list of cmake/sources.cmake."""
    text = (root / "cmake" / "sources.cmake").read_text()
    return {name: body.split() for name, body in re.findall(r"^set\((\w+)\n(.*?)\)", text, re.M | re.S)}


if __name__ == "__main__":
    lists = source_lists(Path(__file__).resolve().parent.parent)
    for name in sys.argv[1:]:
        print("\n".join(lists[name]))
