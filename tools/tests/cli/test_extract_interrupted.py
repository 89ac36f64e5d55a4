"""brackwater-dat extract cut short by Ctrl-C (SIGINT) or SIGTERM at several
moments: every file under its final name is whole, no partial file is left,
the run says how far it got and exits as the signal asks, and a run with
--skip-existing then completes the folder exactly."""

from __future__ import annotations

import contextlib
import os
import pathlib
import signal
import subprocess
import time

import pytest

TOOL = os.environ.get("BRACKWATER_TOOL", "")
SAMPLE = os.environ.get("BRACKWATER_SAMPLE", "")  # 6036 entries, about 19 MiB


def files(folder: pathlib.Path) -> dict[str, bytes]:
    return {p.name: p.read_bytes() for p in folder.iterdir()}


@pytest.fixture(scope="module")
def whole(tmp_path_factory: pytest.TempPathFactory) -> dict[str, bytes]:
    out = tmp_path_factory.mktemp("whole")
    done = subprocess.run([TOOL, "extract", SAMPLE, "-o", str(out)], capture_output=True)
    assert done.returncode == 0, done.stderr
    return files(out)


# The signal, how many files must be written before it is sent, and -j.
CUTS = [(signal.SIGINT, 1, "1"), (signal.SIGINT, 20, "2"), (signal.SIGINT, 300, "2"),
        (signal.SIGTERM, 100, "2"), (signal.SIGINT, 1000, "1")]


def wait_for_files(folder: pathlib.Path, count: int, process: subprocess.Popen[str]) -> None:
    """Until `folder` holds `count` entries (or the process ends): a cut that lands
    while files are being written, however fast or slow this build is."""
    deadline = time.monotonic() + 60
    while process.poll() is None and time.monotonic() < deadline:
        with contextlib.suppress(FileNotFoundError):
            if sum(1 for _ in os.scandir(folder)) >= count:
                return
        time.sleep(0.002)


def test_an_interrupted_extract_leaves_only_whole_files(whole: dict[str, bytes],
                                                         tmp_path: pathlib.Path) -> None:
    interrupted = 0
    for number, (sent, after, jobs) in enumerate(CUTS):
        out = tmp_path / f"cut{number}"
        process = subprocess.Popen([TOOL, "extract", SAMPLE, "-o", str(out), "-j", jobs],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        wait_for_files(out, after, process)
        process.send_signal(sent)
        stdout, stderr = process.communicate(timeout=60)
        row = f"{sent.name} after {after} files, -j {jobs}: {stderr}"
        if process.returncode == 0:  # done before the signal came
            assert files(out) == whole, row
            continue
        interrupted += 1
        assert process.returncode == 128 + sent, row
        assert stdout == "", row
        assert stderr.startswith("brackwater-dat: interrupted: extracted "), row
        written = int(stderr.split("extracted ")[1].split()[0])
        got = files(out) if out.exists() else {}
        assert len(got) == written, row
        assert all(whole[name] == data for name, data in got.items()), row  # none cut short

        kept = subprocess.run([TOOL, "extract", SAMPLE, "-o", str(out), "--skip-existing"],
                              capture_output=True, text=True)
        assert kept.returncode == 0, kept.stderr
        assert f"kept {written} existing" in kept.stdout or written == 0, kept.stdout
        assert files(out) == whole, row
    assert interrupted >= 3  # cuts land while files are being written
