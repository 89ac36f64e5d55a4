"""serve's latency for a small request while 8 clients fetch large entries,
not a test. Writes an archive of 8 stored entries of 32 MiB and 100 small
ones, starts `brackwater-dat serve` on it, and while 8 threads fetch the large
entries' content over and over, asks for `/api/info` 200 times and prints the
median and 99th-percentile latency, beside the same with no load.

    python3 bench/serve_large.py BRACKWATER_DAT
"""

from __future__ import annotations

import http.client
import os
import pathlib
import re
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

BLOCK, ROOM = 1024, 1020
LARGE, SMALL = 8, 100
LARGE_SIZE = 32 << 20
# BRACKWATER_SERVE_PREFIX="taskset -c 0,1" runs the server on two cores.
PREFIX = os.environ.get("BRACKWATER_SERVE_PREFIX", "").split()


def archive(path: pathlib.Path) -> None:
    """Each file a contiguous chain of 1 KiB blocks after the node."""
    sizes = [LARGE_SIZE] * LARGE + [300] * SMALL
    offsets, at = [], 3 * BLOCK
    for size in sizes:
        offsets.append(at)
        at += -(-size // ROOM) * BLOCK
    left, right = at, at + 2 * BLOCK  # the two leaves, after the files
    image = bytearray(at + 4 * BLOCK)
    pattern = os.urandom(1 << 20)
    view = memoryview(image)
    for offset, size in zip(offsets, sizes):
        data = (pattern * (size // len(pattern) + 1))[:size]
        blocks = -(-size // ROOM)
        for k in range(blocks):
            b = offset + k * BLOCK
            view[b:b + 4] = struct.pack("<I", b + BLOCK if k + 1 < blocks else 0)
            piece = data[k * ROOM:(k + 1) * ROOM]
            view[b + 4:b + 4 + len(piece)] = piece
    # 108 entries: a root holding the middle one over two leaves.
    ids = [0x06000001 + k for k in range(len(sizes))]
    entries = [struct.pack("<6I", 0, i, o, s, 0, 1) for i, o, s in zip(ids, offsets, sizes)]
    middle = len(entries) // 2

    def node(branches: list[int], held: list[bytes]) -> bytes:
        slots = branches + [0] * (62 - len(branches))
        return (struct.pack("<62I", *slots) + struct.pack("<I", len(held)) +
                b"".join(held)).ljust(1716, b"\0")

    nodes = {1024: node([left, right], [entries[middle]]), left: node([], entries[:middle]),
             right: node([], entries[middle + 1:])}
    for position, body in nodes.items():
        image[position:position + 4] = struct.pack("<I", position + BLOCK)
        image[position + 4:position + BLOCK] = body[:ROOM]
        image[position + BLOCK + 4:position + BLOCK + 4 + 696] = body[ROOM:]
    image[320:380] = struct.pack("<15I", 0x5442, BLOCK, len(image), 1, 0, 0, 0, 0, 1024, 0, 0,
                                 1 << 31, 0, 0, 0)
    image[380:396] = b"v1".ljust(16, b"\0")
    path.write_bytes(image)


def latencies(port: int, count: int) -> list[float]:
    out = []
    connection = http.client.HTTPConnection("127.0.0.1", port)
    for _ in range(count):
        start = time.perf_counter()
        connection.request("GET", "/api/info")
        connection.getresponse().read()
        out.append(time.perf_counter() - start)
    return sorted(out)


def main() -> None:
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        path = pathlib.Path(work) / "large.dat"
        archive(path)
        server = subprocess.Popen([*PREFIX, tool, "serve", str(path), "--port", "0"],
                                  stdout=subprocess.PIPE, text=True)
        try:
            assert server.stdout is not None
            port = int(re.search(r":(\d+)/", server.stdout.readline()).group(1))  # type: ignore[union-attr]
            idle = latencies(port, 200)
            done = threading.Event()
            fetched = [0]

            def fetch(k: int) -> None:
                connection = http.client.HTTPConnection("127.0.0.1", port)
                while not done.is_set():
                    connection.request("GET", f"/api/entries/{0x06000002 + k % 7:08X}/content")
                    fetched[0] += len(connection.getresponse().read())

            threads = [threading.Thread(target=fetch, args=(k,)) for k in range(8)]
            for thread in threads:
                thread.start()
            time.sleep(0.5)
            loaded = latencies(port, 200)
            done.set()
            for thread in threads:
                thread.join()
            def show(values: list[float]) -> str:
                return (f"median {values[len(values) // 2] * 1000:.2f} ms, "
                        f"p99 {values[int(len(values) * 0.99)] * 1000:.2f} ms")
            print(f"serve: /api/info with no load: {show(idle)}; while 8 clients fetch "
                  f"32 MiB entries ({fetched[0] >> 20} MiB fetched): {show(loaded)}")
        finally:
            server.send_signal(signal.SIGINT)
            server.wait(timeout=20)


if __name__ == "__main__":
    main()
