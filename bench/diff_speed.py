"""`brackwater-dat diff` against `check` over both archives, not a test. For
each pair of versions: the diff of the two beside a check of each and
beside `cmp -l`, and the bytes the diff reads beside each file's size (by
strace, when installed); then the first old archive against a byte copy of
itself beside `cmp`. Best of three runs each, with the archives in the page
cache.

    python3 bench/diff_speed.py BRACKWATER_DAT OLD NEW [OLD NEW]...

Targets: a diff of two versions at most 1.2x a check of both, reading at
most 1.5x each file; a diff of a byte copy at most 1.5x `cmp`.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import time

from whole_archive import reads_of


def best(*command: str, listed: bool = False) -> float:
    """The best of three runs. `listed`: the output goes to a file, not to
    /dev/null, where `cmp` would stop at the first difference."""
    times = []
    with tempfile.TemporaryFile() as sink:
        for _ in range(3):
            sink.seek(0)
            start = time.perf_counter()
            subprocess.run(command, stdout=sink if listed else subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            times.append(time.perf_counter() - start)
    return min(times)


def main() -> None:
    tool, pairs = sys.argv[1], sys.argv[2:]
    if not pairs or len(pairs) % 2:
        sys.exit(__doc__)
    for old, new in zip(pairs[0::2], pairs[1::2]):
        check = best(tool, "check", "-q", old) + best(tool, "check", "-q", new)
        changed = best(tool, "diff", old, new)
        cmp = best("cmp", "-l", old, new, listed=True)
        line = (f"{os.path.basename(old)} -> {os.path.basename(new)}: check over both "
                f"{check * 1000:.1f} ms; diff {changed * 1000:.1f} ms = {changed / check:.2f}x "
                f"(target <= 1.2x), {changed / cmp:.1f}x cmp -l ({cmp * 1000:.1f} ms)")
        reads = reads_of([tool, "diff", old, new])
        if reads is not None:
            read = reads[1]
            each = read / (os.path.getsize(old) + os.path.getsize(new))
            line += f"; reads {read / 1e6:.1f} MB = {each:.2f}x each file (target <= 1.5x)"
        print(line, flush=True)
    old = pairs[0]
    with tempfile.TemporaryDirectory() as scratch:
        copy = shutil.copy(old, f"{scratch}/copy.dat")
        same = best(tool, "diff", old, copy)
        cmp = best("cmp", old, copy)
    print(f"{os.path.basename(old)} against a byte copy: diff {same * 1000:.1f} ms = "
          f"{same / cmp:.2f}x cmp ({cmp * 1000:.1f} ms; target <= 1.5x)")


if __name__ == "__main__":
    main()
