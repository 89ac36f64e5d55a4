"""serve in the Windows build, run under Wine: it listens, answers the API and
the page and its script (gzip-compressed when asked), and Ctrl-C stops it with status 0.

    python3 serve_under_wine.py WINE_RUN BRACKWATER_DAT_EXE ARCHIVE
"""

import gzip
import json
import os
import re
import signal
import subprocess
import sys
import time
import urllib.request


def get(url: str, **headers: str) -> tuple[dict[str, str], bytes]:
    with urllib.request.urlopen(urllib.request.Request(url, headers=headers), timeout=30) as answer:
        return dict(answer.headers), answer.read()


def main() -> int:
    wine_run, tool, archive = sys.argv[1:4]
    server = subprocess.Popen([wine_run, tool, "serve", archive], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, start_new_session=True)
    try:
        line = server.stdout.readline()
        found = re.search(r"at (http://127\.0\.0\.1:[0-9]+/) \(Ctrl-C stops\)", line)
        assert found, f"no address in {line!r}"
        url = found.group(1)

        _, body = get(url + "api/info")
        info = json.loads(body)
        assert info["entries"] > 0 and info["kind"] == "Portal", info

        _, page = get(url)
        assert b"<!doctype html>" in page.lower()
        headers, body = get(url + "app.js", **{"Accept-Encoding": "gzip"})
        assert headers.get("Content-Encoding") == "gzip", headers
        assert gzip.decompress(body) == get(url + "app.js")[1]

        started = time.monotonic()
        os.killpg(server.pid, signal.SIGINT)
        status = server.wait(timeout=30)
        assert status == 0, f"exit status {status}"
        print(f"serve answered under Wine at {url} and stopped in "
              f"{time.monotonic() - started:.2f} s")
        return 0
    finally:
        if server.poll() is None:
            os.killpg(server.pid, signal.SIGKILL)
            server.wait()


if __name__ == "__main__":
    sys.exit(main())
