"""Archive.open(id): a read-only binary file of an entry's bytes, as read(id)
gives them, for a stored entry and a compressed one alike."""

from __future__ import annotations

import io
import os
import pathlib

import pytest

import brackwater_dat

VERDICT = os.environ["VERDICT_ARCHIVE"]


def test_an_entry_opens_as_a_file_of_its_bytes(sample: pathlib.Path) -> None:
    with brackwater_dat.open(sample) as archive:
        entries = list(archive)
        stored = next(e for e in entries if not e.compressed and e.size > 5000)
        compressed = next(e for e in entries if e.compressed)
        for entry in (stored, compressed):
            whole = archive.read(entry.id)
            with archive.open(entry.id) as f:
                assert isinstance(f, io.BufferedReader) and f.readable() and not f.writable()
                assert f.read(10) == whole[:10]
                assert f.tell() == 10
                f.seek(-7, io.SEEK_END)
                assert f.read() == whole[-7:]
                f.seek(1000)
                assert f.read(3000) == whole[1000:4000]
                f.seek(0)
                assert f.read() == whole
                assert f.read() == b""
                with pytest.raises(io.UnsupportedOperation):
                    f.write(b"x")  # type: ignore[attr-defined]


def test_a_damaged_entry_does_not_open() -> None:
    with brackwater_dat.open(VERDICT) as archive:
        damaged = archive.check()["damaged"]
        unreadable = next(one for one in damaged if one["level"] != "record")
        with pytest.raises(brackwater_dat.DatError):
            archive.open(unreadable["id"])
        with pytest.raises(brackwater_dat.NotFoundError):
            archive.open(0x7FFFFFFF)

