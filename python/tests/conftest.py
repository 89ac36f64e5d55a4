"""Fixtures: the sample archive that the build writes, damaged copies of it,
and the command-line tool to compare with."""

from __future__ import annotations

import os
import pathlib
import shutil
import struct

import pytest

# The sample archive's first entry, 01000000, is a compressed file whose chain
# starts at 0x400; 32 bytes into its stream make it decode short.
DAMAGED_ID = 0x01000000
DAMAGED_AT = 0x40A


@pytest.fixture(scope="session")
def sample() -> pathlib.Path:
    return pathlib.Path(os.environ["BRACKWATER_SAMPLE"])


@pytest.fixture(scope="session")
def tool() -> str:
    return os.environ["BRACKWATER_TOOL"]


@pytest.fixture(scope="session")
def damaged(sample: pathlib.Path, tmp_path_factory: pytest.TempPathFactory) -> pathlib.Path:
    path = tmp_path_factory.mktemp("damaged") / "damaged.dat"
    shutil.copy(sample, path)
    with open(path, "r+b") as f:
        f.seek(DAMAGED_AT)
        f.write(b"\xff" * 32)
    return path


@pytest.fixture(scope="session")
def not_an_archive(tmp_path_factory: pytest.TempPathFactory) -> pathlib.Path:
    path = tmp_path_factory.mktemp("text") / "notes.dat"
    path.write_bytes(b"just some text\n" * 100)
    return path


def header_magic(path: pathlib.Path) -> int:
    with open(path, "rb") as f:
        f.seek(320)
        return int(struct.unpack("<I", f.read(4))[0])
