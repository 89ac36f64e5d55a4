"""Reads every file of the 100k-entry benchmark archive from Python and sets the
times beside the C++ `Scan` benchmark on the same archive: medians of five on
both sides, the C++ run once before and once after the Python runs (this
machine's speed drifts more than the gaps measured).

    python3 bench/python_scan.py BRACKWATER_BENCH ARCHIVE

Run by `make bench` with the release build's package on PYTHONPATH.
"""

from __future__ import annotations

import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import brackwater_dat


def cpp_medians(bench: str, archive: str) -> dict[str, float]:
    """Median wall times (ms) of Scan/1 and Scan/2, which write the archive if missing."""
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        subprocess.run(
            [bench, "--benchmark_filter=^Scan/[12]/0", "--benchmark_repetitions=5",
             "--benchmark_report_aggregates_only=true", f"--benchmark_out={report.name}",
             "--benchmark_out_format=json"],
            env={**os.environ, "BRACKWATER_SCAN_ARCHIVE": archive}, check=True,
            capture_output=True)
        rows = json.load(open(report.name))["benchmarks"]
    medians = {}
    for row in rows:
        if row.get("aggregate_name") == "median":
            medians[row["run_name"]] = row["real_time"]
    return medians


def median_of(repeats: int, work) -> float:  # type: ignore[no-untyped-def]
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


def main() -> None:
    bench, archive_path = sys.argv[1], sys.argv[2]
    before = cpp_medians(bench, archive_path)
    with brackwater_dat.open(archive_path) as archive:
        ids = [entry.id for entry in archive]
        buffer = bytearray(1 << 16)

        def read_all(part: list[int]) -> None:
            for i in part:
                archive.read(i)

        def read_into_all() -> None:
            for i in ids:
                archive.read_into(i, buffer)

        def read_many(part: list[int]) -> None:
            for at in range(0, len(part), 1000):
                archive.read_many(part[at:at + 1000])

        def two_threads(work) -> None:  # type: ignore[no-untyped-def]
            halves = [ids[0::2], ids[1::2]]
            threads = [threading.Thread(target=work, args=(half,)) for half in halves]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()

        read_ms = median_of(5, lambda: read_all(ids))
        read_into_ms = median_of(5, read_into_all)
        two_ms = median_of(5, lambda: two_threads(read_all))
        many_ms = median_of(5, lambda: read_many(ids))
        two_many_ms = median_of(5, lambda: two_threads(read_many))

    after = cpp_medians(bench, archive_path)
    scan1, scan2 = ((before[name] + after[name]) / 2
                    for name in ("Scan/1/0/real_time", "Scan/2/0/real_time"))
    print(f"Python scan of {len(ids)} files (medians of 5) beside C++ Scan/1 {scan1:.1f} ms "
          f"(2 threads {scan2:.1f} ms, {scan1 / scan2:.2f}x faster than 1):")
    print(f"  read       {read_ms:7.1f} ms  {read_ms / scan1:5.2f}x C++ [<= 1.3]")
    print(f"  read_into  {read_into_ms:7.1f} ms  {read_into_ms / scan1:5.2f}x C++ [<= 1.1]")
    print(f"  read on 2 threads {two_ms:7.1f} ms  {read_ms / two_ms:5.2f}x faster than 1 "
          "(a read under 32 KiB keeps the GIL)")
    print(f"  read_many, 1000 ids a call: {many_ms:7.1f} ms  {many_ms / scan1:5.2f}x C++; "
          f"2 threads {two_many_ms:7.1f} ms  {many_ms / two_many_ms:5.2f}x faster than 1 [>= 1.7]")


if __name__ == "__main__":
    main()
