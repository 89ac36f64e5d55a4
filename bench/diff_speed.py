"""`brackwater-dat diff` against `check` over both archives, not a test: two
archives that differ in 1% of their entries, and an archive against a copy of
itself. Best of three runs each, with the archives in the page cache.

    python3 bench/diff_speed.py BRACKWATER_DAT OLD NEW
"""

from __future__ import annotations

import shutil
import subprocess
import sys
import tempfile
import time


def best(*command: str) -> float:
    times = []
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> None:
    tool, old, new = sys.argv[1:4]
    check = best(tool, "check", old) + best(tool, "check", new)
    changed = best(tool, "diff", old, new)
    with tempfile.TemporaryDirectory() as scratch:
        copy = shutil.copy(old, f"{scratch}/copy.dat")
        same = best(tool, "diff", old, copy)
    print(f"diff: check over both {check * 1000:.0f} ms; diff of 1% changed {changed * 1000:.0f} ms "
          f"= {changed / check:.2f}x (target <= 1.2x); diff of identical {same * 1000:.0f} ms "
          f"= {same / check:.2f}x (target <= 0.5x)")


if __name__ == "__main__":
    main()
