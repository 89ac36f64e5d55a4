"""brackwater_dat.repair and brackwater_dat.patch give what the tool's repair
and patch give: the same new archive, the same entries left out, and the
errors a Python caller expects of writing a file."""

from __future__ import annotations

import os
import pathlib
import subprocess

import pytest

import brackwater_dat

VERDICT = os.environ["VERDICT_ARCHIVE"]


def test_repair_writes_what_the_tool_writes(tool: str, tmp_path: pathlib.Path) -> None:
    ours = tmp_path / "python.dat"
    result = brackwater_dat.repair(VERDICT, ours)
    theirs = tmp_path / "tool.dat"
    subprocess.run([tool, "repair", VERDICT, "-o", str(theirs)], capture_output=True)
    assert ours.read_bytes() == theirs.read_bytes()
    with brackwater_dat.open(VERDICT) as archive:
        assert result["left_out"] == archive.check()["damaged"]
        assert result["kept"] == len(archive) - len(result["left_out"])
    with brackwater_dat.open(ours) as copy:
        assert copy.check()["damaged"] == []
    assert result["recovered"] == []
    with pytest.raises(FileExistsError, match="exists"):
        brackwater_dat.repair(VERDICT, ours)
    assert brackwater_dat.repair(VERDICT, ours, force=True)["kept"] == result["kept"]


def test_patch_puts_and_removes(sample: pathlib.Path, tmp_path: pathlib.Path) -> None:
    edited = tmp_path / "edited.bin"
    edited.write_bytes(b"edited bytes " * 100)
    with brackwater_dat.open(sample) as archive:
        first, second = [entry.id for entry in list(archive)[:2]]
        result = brackwater_dat.patch(archive, tmp_path / "p.dat",
                                      put={first: edited, 0x0A000001: edited},
                                      remove=[second], compress=True, version=5)
        assert result == {"replaced": [first], "added": [0x0A000001], "removed": [second],
                          "copied": len(archive) - 2, "left_out": []}
        with brackwater_dat.open(tmp_path / "p.dat") as patched:
            assert patched.read(first) == edited.read_bytes()
            assert patched.read(0x0A000001) == edited.read_bytes()
            assert second not in patched
            assert patched[first].version == 5 and patched[first].compressed
            for entry in list(archive)[2:50]:
                assert patched.read(entry.id) == archive.read(entry.id)
        with pytest.raises(ValueError, match="both put and removed"):
            brackwater_dat.patch(archive, tmp_path / "q.dat", put={first: edited}, remove=[first])
        with pytest.raises(OSError, match="missing.bin"):
            brackwater_dat.patch(archive, tmp_path / "q.dat", put={first: tmp_path / "missing.bin"})
        assert not (tmp_path / "q.dat").exists()
