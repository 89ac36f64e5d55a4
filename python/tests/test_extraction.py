"""Archive.extractall writes what the tool's extract writes (the same library
function): the same files with the same bytes and times, the same damaged
entries left out, and the errors a Python caller expects of writing files."""

from __future__ import annotations

import os
import pathlib
import subprocess

import pytest

import brackwater_dat

VERDICT = os.environ["VERDICT_ARCHIVE"]


def files_under(folder: pathlib.Path) -> dict[str, tuple[bytes, int]]:
    return {str(p.relative_to(folder)): (p.read_bytes(), int(p.stat().st_mtime))
            for p in folder.rglob("*") if p.is_file()}


@pytest.mark.parametrize("by_type, ids, options", [
    (False, None, []),
    (True, None, ["--by-type"]),
    (False, "25*", []),
], ids=["flat", "by type", "chosen ids"])
def test_extractall_writes_what_the_tool_extracts(tool: str, tmp_path: pathlib.Path,
                                                   by_type: bool, ids: str | None,
                                                   options: list[str]) -> None:
    ours, theirs = tmp_path / "python", tmp_path / "tool"
    with brackwater_dat.open(VERDICT) as archive:
        left_out = archive.extractall(ours, ids, by_type)
        chosen = {e.id for e in archive.select(ids)} if ids else {e.id for e in archive}
        expected = [d for d in archive.check()["damaged"]
                    if d["id"] in chosen and d["level"] != "record"]
    subprocess.run([tool, "extract", VERDICT, *([ids] if ids else []), "-o", str(theirs),
                    "-q", *options], capture_output=True)
    assert files_under(ours) == files_under(theirs)
    assert left_out == expected and all(isinstance(d, brackwater_dat.Damaged) for d in left_out)


def test_extractall_refuses_taken_names_before_writing(tmp_path: pathlib.Path) -> None:
    with brackwater_dat.open(VERDICT) as archive:
        archive.extractall(tmp_path / "out")
        first = sorted((tmp_path / "out").iterdir())[0]
        first.write_bytes(b"mine")
        with pytest.raises(FileExistsError, match="already exist"):
            archive.extractall(tmp_path / "out")
        assert first.read_bytes() == b"mine"
        archive.extractall(tmp_path / "out", force=True)
        assert first.read_bytes() != b"mine"
        # A link planted where a type's folder goes is never followed.
        (tmp_path / "elsewhere").mkdir()
        (tmp_path / "typed").mkdir()
        (tmp_path / "typed" / "DidMapper").symlink_to(tmp_path / "elsewhere")
        with pytest.raises(FileExistsError, match="is a link"):
            archive.extractall(tmp_path / "typed", by_type=True)
        assert list((tmp_path / "elsewhere").iterdir()) == []
        (tmp_path / "file").write_bytes(b"")
        with pytest.raises(OSError, match="cannot make or open the output folder"):
            archive.extractall(tmp_path / "file" / "below")
