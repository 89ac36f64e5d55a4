"""A load check of `brackwater-dat serve`, not a test: 8 client threads make
4,000 mixed requests on loopback while 64 slow clients trickle a header line
every half second; prints failures, requests per second and the
99th-percentile latency of the normal requests.

    python3 bench/serve_load.py BRACKWATER_DAT ARCHIVE
"""

from __future__ import annotations

import http.client
import json
import random
import re
import signal
import socket
import subprocess
import sys
import threading
import time

CLIENTS = 8
REQUESTS = 4000
SLOW_CLIENTS = 64


def main() -> None:
    tool, archive = sys.argv[1], sys.argv[2]
    server = subprocess.Popen([tool, "serve", archive, "--port", "0"], stdout=subprocess.PIPE,
                              text=True)
    assert server.stdout is not None
    port = int(re.search(r":(\d+)/", server.stdout.readline()).group(1))  # type: ignore[union-attr]
    first = http.client.HTTPConnection("127.0.0.1", port)
    first.request("GET", "/api/entries?limit=1000")
    ids = [e["id"] for e in json.loads(first.getresponse().read())["entries"]]
    paths = ["/api/info", "/api/types", "/api/entries?limit=50&sort=size&order=desc"]
    latencies: list[float] = []
    failures: list[str] = []
    lock = threading.Lock()

    def client(seed: int) -> None:
        chooser = random.Random(seed)
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        mine: list[float] = []
        for _ in range(REQUESTS // CLIENTS):
            entry = chooser.choice(ids)
            path = chooser.choice(paths + [f"/api/entries/{entry}", f"/api/entries/{entry}/content",
                                           f"/api/entries/{entry}/hex?length=4096"])
            start = time.perf_counter()
            connection.request("GET", path)
            response = connection.getresponse()
            response.read()
            mine.append(time.perf_counter() - start)
            if response.status != 200:
                with lock:
                    failures.append(f"{path}: {response.status}")
        with lock:
            latencies.extend(mine)

    stop = threading.Event()

    def trickle() -> None:
        slow = []
        for _ in range(SLOW_CLIENTS):
            connection = socket.create_connection(("127.0.0.1", port), timeout=30)
            connection.sendall(b"GET /api/info HTTP/1.1\r\n")
            slow.append(connection)
        while not stop.is_set():
            for connection in slow:
                try:
                    connection.sendall(b"X-Slow: 1\r\n")
                except OSError:
                    pass  # cut off by the server's deadline, as it should be
            stop.wait(0.5)
        for connection in slow:
            connection.close()

    trickler = threading.Thread(target=trickle)
    trickler.start()
    time.sleep(1)
    start = time.perf_counter()
    threads = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    elapsed = time.perf_counter() - start
    stop.set()
    trickler.join()
    server.send_signal(signal.SIGINT)
    server.wait(timeout=10)
    latencies.sort()
    p99 = latencies[int(len(latencies) * 0.99) - 1] * 1000
    print(f"serve: {len(latencies)} requests from {CLIENTS} clients beside {SLOW_CLIENTS} slow "
          f"ones, {len(failures)} failed, "
          f"{len(latencies) / elapsed:.0f} requests/s, p99 {p99:.2f} ms")
    if failures:
        print("\n".join(failures[:10]))
        sys.exit(1)


if __name__ == "__main__":
    main()
