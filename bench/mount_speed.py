"""`brackwater-dat mount` against squashfuse and fuse-zip over the same files,
not a test. Prints: how soon the mount is ready beside an open of the archive;
reading every byte through a fresh mount (`tar -cf - -C MOUNT . | wc -c`; GNU tar
skips reading when its output is /dev/null) for each of the three; a second,
warm pass beside the same files extracted on disk; and `find -type f` over a
large archive.

    python3 bench/mount_speed.py BRACKWATER_DAT ARCHIVE LARGE_ARCHIVE
"""

from __future__ import annotations

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time


def seconds(command: str) -> float:
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def read_all(folder: pathlib.Path) -> float:
    return seconds(f"tar -cf - -C {folder} . | wc -c")


def drop_caches() -> None:
    subprocess.run("sync; echo 3 > /proc/sys/vm/drop_caches", shell=True, check=False)


def main() -> None:
    tool, archive, large = sys.argv[1:4]
    work = pathlib.Path(tempfile.mkdtemp())
    try:
        files = work / "files"
        subprocess.run([tool, "extract", archive, "-o", str(files)], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["mksquashfs", str(files), str(work / "files.sqfs"), "-comp", "gzip",
                        "-noappend", "-quiet", "-no-progress"], check=True)
        subprocess.run(f"cd {files} && zip -qr {work / 'files.zip'} .", shell=True, check=True)
        points = {name: work / name for name in ("dat", "squashfuse", "fuse-zip", "large")}
        for point in points.values():
            point.mkdir()
        open_time = min(seconds(f"{tool} info {archive}") for _ in range(3))
        ready = seconds(f"{tool} mount {archive} {points['dat']}")
        subprocess.run(["squashfuse", str(work / "files.sqfs"), str(points["squashfuse"])], check=True)
        subprocess.run(["fuse-zip", "-r", str(work / "files.zip"), str(points["fuse-zip"])], check=True)
        try:
            cold = {name: read_all(points[name]) for name in ("dat", "squashfuse", "fuse-zip")}
            warm = read_all(points["dat"])
            disk = min(read_all(files) for _ in range(3))
            subprocess.run(f"{tool} mount {large} {points['large']}", shell=True, check=True)
            find = seconds(f"find {points['large']} -type f | wc -l")
        finally:
            for point in points.values():
                subprocess.run(["fusermount3", "-u", str(point)], check=False,
                               stderr=subprocess.DEVNULL)
        print(f"mount: ready {ready * 1000:.0f} ms (open via info {open_time * 1000:.0f} ms; "
              f"target <= 1.5x + 20 ms = {(1.5 * open_time + 0.02) * 1000:.0f} ms); every byte, "
              f"fresh mount: dat {cold['dat']:.2f} s, squashfuse {cold['squashfuse']:.2f} s, "
              f"fuse-zip {cold['fuse-zip']:.2f} s; warm second pass {warm:.2f} s vs extracted "
              f"on disk {disk:.2f} s = {warm / disk:.2f}x (target <= 1.2x); find -type f over "
              f"{os.path.basename(large)}: {find:.2f} s (target <= 2 s)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
