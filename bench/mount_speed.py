"""`brackwater-dat mount` against squashfuse and fuse-zip over the same files,
not a test. Prints: how soon the mount is ready beside an open of the archive;
reading every byte through a fresh mount (`tar -cf - -C MOUNT . | wc -c`; GNU tar
skips reading when its output is /dev/null) for each of the three; a second,
warm pass beside the same files extracted on disk; and `find -type f` over a
large archive; then one 1 GiB stored file read through the mount beside `cat`
of it extracted.

    python3 bench/mount_speed.py BRACKWATER_DAT ARCHIVE LARGE_ARCHIVE
    python3 bench/mount_speed.py --large-file BRACKWATER_DAT   (the 1 GiB file alone)
"""

from __future__ import annotations

import os
import pathlib
import shutil
import struct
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
    large_file(tool)


def one_large_file(path: pathlib.Path, size: int) -> bytes:
    """An archive of one stored file of `size` bytes in a chain of contiguous
    1 KiB blocks (as a tool that writes a file whole lays it), after the
    directory's node; returns the file's bytes."""
    block, room = 1024, 1020
    first = 3 * block  # blocks 1 and 2 hold the node
    blocks = -(-size // room)
    image = bytearray(first + blocks * block)
    pattern = os.urandom(1 << 20)
    data = (pattern * (size // len(pattern) + 1))[:size]
    view = memoryview(image)
    for k in range(blocks):
        at = first + k * block
        view[at:at + 4] = struct.pack("<I", at + block if k + 1 < blocks else 0)
        view[at + 4:at + 4 + room] = data[k * room:(k + 1) * room].ljust(room, b"\0")
    node = (struct.pack("<62I", *[0] * 62) + struct.pack("<I", 1) +
            struct.pack("<6I", 0, 0x06000001, first, size, 0, 1)).ljust(1716, b"\0")
    image[1024:1028] = struct.pack("<I", 2048)
    image[1028:2048] = node[:1020]
    image[2052:2052 + 696] = node[1020:]
    image[320:380] = struct.pack("<15I", 0x5442, block, len(image), 1, 0, 0, 0, 0, 1024, 0, 0,
                                 1 << 31, 0, 0, 0)
    image[380:396] = b"v1".ljust(16, b"\0")
    path.write_bytes(image)
    return data


def large_file(tool: str) -> None:
    """A 1 GiB stored file read through the mount (fresh mount, then a warm
    second pass) beside `cat` of the same file extracted (warm)."""
    work = pathlib.Path(tempfile.mkdtemp())
    try:
        archive = work / "one-gib.dat"
        one_large_file(archive, 1 << 30)
        extracted = work / "files"
        subprocess.run([tool, "extract", str(archive), "-o", str(extracted)], check=True,
                       stdout=subprocess.DEVNULL)
        copy = extracted / "06000001"
        disk = min(seconds(f"cat {copy} > /dev/null") for _ in range(10))
        point = work / "mnt"
        point.mkdir()
        subprocess.run([tool, "mount", str(archive), str(point)], check=True)
        try:
            fresh = seconds(f"cat {point}/Prefix06/06000001 > /dev/null")
            # The first passes after the fresh one still meet the kernel
            # settling its cache of the file (0.16 s, then 0.10 s from the
            # second on): the best of ten, as for the copy on disk.
            warm = min(seconds(f"cat {point}/Prefix06/06000001 > /dev/null") for _ in range(10))
        finally:
            subprocess.run(["fusermount3", "-u", str(point)], check=False)
        print(f"mount: one 1 GiB stored file, cat through a fresh mount {fresh:.2f} s "
              f"= {fresh / disk:.2f}x, warm {warm:.2f} s = {warm / disk:.2f}x, beside cat of "
              f"it extracted {disk:.2f} s (target <= 1.2x)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--large-file"]:
        large_file(sys.argv[2])
    else:
        main()
