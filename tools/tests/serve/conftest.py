"""Starts `brackwater-dat serve` on a free port over the test archive, once per
session, and stops it with SIGINT at the end."""

from __future__ import annotations

import os
import re
import signal
import subprocess
from collections.abc import Iterator

import pytest


@pytest.fixture(scope="session")
def server(tmp_path_factory: pytest.TempPathFactory) -> Iterator[str]:
    # The server's standard error goes to a file, shown if it does not end cleanly.
    log = tmp_path_factory.mktemp("serve") / "stderr"
    with open(log, "w") as errors:
        process = subprocess.Popen(
            [os.environ["BRACKWATER_TOOL"], "serve", os.environ["SERVE_ARCHIVE"], "--port", "0"],
            stdout=subprocess.PIPE, stderr=errors, text=True)
    assert process.stdout is not None
    line = process.stdout.readline()
    match = re.search(r"(http://127\.0\.0\.1:\d+)/", line)
    assert match, line + log.read_text()
    yield match.group(1)
    process.send_signal(signal.SIGINT)
    assert process.wait(timeout=10) == 0, log.read_text()
