"""Whole-archive commands side by side with the tools people know, not a test.

For each archive given, its sound files are extracted once and packed into a
zip (`zip -1`) and a tar; then, warm cache, best of five, in one run:

    check          beside  unzip -tq       (target <= 0.35x)
    ls -l          beside  unzip -l        (target <= 0.2x)
    extract        beside  tar -x          (target <= 0.5x; both make the same files)
                   and beside making those files alone, from memory, on as many
                   threads as extract uses, as extract makes them (the floor:
                   bench/make_files.cpp, built beside BRACKWATER_BENCH)
    diff of a copy beside  cmp of the two files
    check -j 1     beside  Python's Archive.scan() over every entry (target <= 1.2x)

with the reads `check -j 1`, `ls -l` and `diff` of a copy make and the bytes
they read beside the file's size (strace, when installed; target: at most
1.5x), the time of `cat ARCHIVE >
/dev/null`, and the cost of one pread of a cached block (the bench's
PreadBlock) beside every ratio.

    python3 bench/whole_archive.py BRACKWATER_DAT BRACKWATER_BENCH ARCHIVE...

Run by `make bench` with the release build's package on PYTHONPATH.
"""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

RUNS = 5


def best(command: list[str], **kwargs: object) -> float:
    """The best wall time of RUNS runs, in ms (one run first, to warm the cache)."""
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
        times.append(time.perf_counter() - start)
    return min(times) * 1000


def best_fresh(command: list[str], out: str) -> float:
    """As `best`, for a command that writes into the empty folder `out`."""
    times = []
    for _ in range(RUNS + 1):
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=out)
        times.append(time.perf_counter() - start)
    return min(times[1:]) * 1000


def pread_cost(bench: str) -> float:
    """The median cost of one pread of a cached 1 KiB block, in microseconds."""
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        subprocess.run([bench, "--benchmark_filter=^PreadBlock", "--benchmark_repetitions=5",
                        "--benchmark_report_aggregates_only=true",
                        f"--benchmark_out={report.name}", "--benchmark_out_format=json"],
                       check=True, capture_output=True)
        rows = json.load(open(report.name))["benchmarks"]
    median = next(r for r in rows if r.get("aggregate_name") == "median")
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[median["time_unit"]]
    return float(median["real_time"]) * scale


def reads_of(command: list[str]) -> tuple[int, int] | None:
    """How many read calls of the archive `command` makes, and how many bytes
    they give, by strace; None without strace."""
    if shutil.which("strace") is None:
        return None
    with tempfile.NamedTemporaryFile("r") as log:
        subprocess.run(["strace", "-f", "-o", log.name, "-e", "trace=pread64", *command],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        calls = 0
        total = 0
        for row in log:
            # A call another thread interrupted ends on a "<... pread64 resumed>" line.
            got = re.search(r"pread64.* = (\d+)$", row.strip())
            if got:
                calls += 1
                total += int(got.group(1))
    return calls, total


def python_scan_ms(archive: str) -> float | None:
    script = ("import sys, time, brackwater_dat\n"
              "a = brackwater_dat.open(sys.argv[1])\n"
              "for _ in a.scan(): pass\n"
              "t = []\n"
              f"for _ in range({RUNS}):\n"
              "    s = time.perf_counter()\n"
              "    for _ in a.scan(): pass\n"
              "    t.append(time.perf_counter() - s)\n"
              "print(min(t) * 1000)\n")
    done = subprocess.run([sys.executable, "-c", script, archive], capture_output=True, text=True)
    return float(done.stdout) if done.returncode == 0 else None


def making_files_ms(make_files: str, files: str, out: str, threads: int) -> float:
    """The floor of any extraction: the best time of RUNS runs of making the
    files under `files` afresh in `out` on `threads` threads, as extract makes
    them (bench/make_files.cpp), their bytes read beforehand, in ms."""
    times = []
    for _ in range(RUNS + 1):
        shutil.rmtree(out, ignore_errors=True)
        done = subprocess.run([make_files, files, out, str(threads)], capture_output=True,
                              text=True, check=True)
        times.append(float(done.stdout))
    return min(times[1:])


def line(name: str, ours: float, anchor_name: str, anchor: float, target: float | None,
         pread_us: float) -> str:
    ratio = ours / anchor
    verdict = "" if target is None else (" (target <= %.2fx: %s)" %
                                         (target, "met" if ratio <= target else "NOT met"))
    return (f"  {name:<14} {ours:8.1f} ms   {anchor_name:<16} {anchor:8.1f} ms   "
            f"{ratio:5.2f}x{verdict}   [pread {pread_us:.2f} us]")


def measure(tool: str, make_files: str, archive: str, pread_us: float) -> None:
    entries = int(re.search(r"(\d+) entries", subprocess.run(
        [tool, "check", archive, "-j", "1"], capture_output=True, text=True).stdout).group(1))
    with tempfile.TemporaryDirectory() as scratch:
        files = os.path.join(scratch, "files")
        subprocess.run([tool, "extract", archive, "-o", files], capture_output=True)
        zipped = os.path.join(scratch, "files.zip")
        tarred = os.path.join(scratch, "files.tar")
        subprocess.run(["zip", "-q", "-1", "-r", zipped, "."], cwd=files, check=True)
        subprocess.run(["tar", "-cf", tarred, "."], cwd=files, check=True)
        copy = shutil.copy(archive, os.path.join(scratch, "copy.dat"))
        cat = best(["sh", "-c", f"cat '{archive}' > /dev/null"])
        print(f"{archive}: {entries} entries, {os.path.getsize(archive) / 2**20:.1f} MiB; "
              f"reading it once (cat > /dev/null) {cat:.1f} ms")
        print(line("check", best([tool, "check", archive]), "unzip -tq",
                   best(["unzip", "-tq", zipped]), 0.35, pread_us))
        print(line("ls -l", best([tool, "ls", "-l", archive]), "unzip -l",
                   best(["unzip", "-l", zipped]), 0.2, pread_us))
        out = os.path.join(scratch, "out")
        extracted = best_fresh([tool, "extract", archive, "-o", "."], out)
        print(line("extract", extracted, "tar -x", best_fresh(["tar", "-xf", tarred], out), 0.5,
                   pread_us))
        threads = os.cpu_count() or 1
        print(line("extract", extracted, f"making them, {threads} thr.",
                   making_files_ms(make_files, files, out, threads), None, pread_us))
        print(line("diff of copy", best([tool, "diff", archive, copy]), "cmp",
                   best(["cmp", archive, copy]), None, pread_us))
        one = best([tool, "check", "-j", "1", archive])
        scanned = python_scan_ms(archive)
        if scanned is not None:
            print(line("Python scan", scanned, "check -j 1", one, 1.2, pread_us))
        size = os.path.getsize(archive)
        for name, command, files in (("check -j 1", [tool, "check", "-j", "1", archive], 1),
                                     ("ls -l", [tool, "ls", "-l", archive], 1),
                                     ("diff of copy", [tool, "diff", archive, copy], 2)):
            got = reads_of(command)
            if got is None:
                break
            calls, total = got
            ratio = total / (files * size)
            print(f"  {name:<14} reads {total / 2**20:8.1f} MiB in {calls} reads: {ratio:.2f}x "
                  f"the file{'s' if files > 1 else ''} (target <= 1.50x: "
                  f"{'met' if ratio <= 1.5 else 'NOT met'}); one read per "
                  f"{entries / max(calls, 1):.1f} entries")


def main() -> None:
    tool, bench, *archives = (os.path.abspath(path) for path in sys.argv[1:])
    pread_us = pread_cost(bench)
    print(f"one pread of a cached 1 KiB block: {pread_us:.2f} us")
    make_files = os.path.join(os.path.dirname(bench), "make_files")
    for archive in archives:
        measure(tool, make_files, archive, pread_us)


if __name__ == "__main__":
    main()
