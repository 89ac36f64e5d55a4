"""Fixtures: the sample archive that the build writes, damaged copies of it,
and the command-line tool to compare with."""

from __future__ import annotations

import os
import pathlib
import shutil
import struct

import pytest

import brackwater_dat

# The sample archive's first entry, a compressed file: 32 bytes of 0xFF
# written 10 bytes into its chain (past the block's 4-byte link and the
# stream's first 6 bytes) make its stream decode short.
with brackwater_dat.open(os.environ["BRACKWATER_SAMPLE"]) as _sample:
    _first = next(iter(_sample))
    assert _first.compressed, "the sample's first entry is no longer compressed"
    DAMAGED_ID = _first.id
    DAMAGED_AT = _first.offset + 10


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


def as_python(listed: object) -> object:
    """The tool's JSON as Python gives it: ids, record keys and flags (hex text
    in the tool's JSON) as ints."""
    if isinstance(listed, list):
        return [as_python(item) for item in listed]
    if isinstance(listed, dict):
        return {k: int(v, 16) if k in ("id", "key", "bit_flags") and isinstance(v, str)
                else as_python(v) for k, v in listed.items()}
    return listed
