"""One input, one verdict: the tool, the Python package and the archive
browser's API give the same answer and the same core text for each row."""

from __future__ import annotations

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import urllib.error
import urllib.request
from collections.abc import Iterator
from dataclasses import dataclass

import pytest

import brackwater_dat


@dataclass
class Row:
    name: str
    record: int | None  # a DID mapper id of the verdict archive, or None for an open case
    lenient: bool
    ok: bool
    text: str  # the core text every face shows on failure ({path} stands for the archive)
    exception: type[Exception] = brackwater_dat.DatError


ROWS = [
    Row("sound record", 0x25000001, False, True, ""),
    Row("short stream, strict", 0x25000002, False, False,
        "read DidMapper 0x25000002: Failed to recover compressed file 25000002 "
        "(declared 37 bytes, produced 36)", brackwater_dat.DecompressionFailedError),
    Row("short stream, lenient", 0x25000002, True, True, ""),
    Row("padded record", 0x25000003, False, False,
        "DidMapper 0x25000003 parser stopped at 36 of 40", brackwater_dat.RecordMismatchError),
    Row("self-id mismatch", 0x25000004, False, False, "DidMapper 0x25000004 self-id mismatch",
        brackwater_dat.RecordMismatchError),
    Row("a record whose chain runs into another's", 0x25000007, False, False,
        "read DidMapper 0x25000007: Corruption detected: file 25000006 and file 25000007 both "
        "claim 1024 bytes at 0x00002C00"),
    Row("a directory", None, False, False, "{path}: is a directory", brackwater_dat.PathError),
    Row("a text file", None, False, False,
        "{path}: not a DAT archive (magic 0x74786574, expected 0x00005442)",
        brackwater_dat.NotAnArchiveError),
    Row("a truncated archive", None, False, False,
        "{path}: truncated: the header says 21366784 bytes, the file has 1000000",
        brackwater_dat.TruncatedError),
    Row("a missing path", None, False, False,
        "{path}: No such file or directory",
        brackwater_dat.PathError),
]


@pytest.fixture(scope="module")
def verdicts() -> pathlib.Path:
    return pathlib.Path(os.environ["VERDICT_ARCHIVE"])


@pytest.fixture(scope="module")
def api(tool: str, verdicts: pathlib.Path) -> Iterator[str]:
    process = subprocess.Popen([tool, "serve", str(verdicts)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    assert process.stdout is not None
    match = re.search(r"(http://127\.0\.0\.1:\d+)/", process.stdout.readline())
    assert match
    yield match.group(1)
    process.send_signal(signal.SIGINT)
    assert process.wait(timeout=10) == 0


def input_for(row: Row, sample: pathlib.Path, verdicts: pathlib.Path,
              tmp_path: pathlib.Path) -> pathlib.Path:
    if row.record is not None:
        return verdicts
    if row.name == "a directory":
        return tmp_path
    path = tmp_path / "input.dat"
    if row.name == "a text file":
        path.write_bytes(b"text" * 200)
    elif row.name == "a truncated archive":
        shutil.copy(sample, path)
        os.truncate(path, 1_000_000)
    return path


@pytest.mark.parametrize("row", ROWS, ids=[r.name for r in ROWS])
def test_every_face_gives_one_verdict(row: Row, tool: str, sample: pathlib.Path,
                                      verdicts: pathlib.Path, api: str,
                                      tmp_path: pathlib.Path) -> None:
    path = input_for(row, sample, verdicts, tmp_path)
    text = row.text.replace("{path}", str(path))

    # The tool.
    arguments = (["did-mapper", str(path), f"{row.record:08X}", "--json"] if row.record
                 else ["ls", str(path)])  # info looks into a cut-off archive; ls refuses it
    if row.lenient:
        arguments.append("--lenient")
    shown = subprocess.run([tool, *arguments], capture_output=True, text=True)
    assert ".hpp:" not in shown.stderr and ".cpp:" not in shown.stderr
    if row.ok:
        assert shown.returncode == (1 if row.lenient else 0), shown.stderr
        tool_record = json.loads(shown.stdout)
    else:
        assert shown.returncode == 1
        assert shown.stderr.startswith("brackwater-dat: " + text), shown.stderr

    # Python.
    if row.ok:
        assert row.record is not None
        with brackwater_dat.open(path) as archive:
            record = archive.did_mapper(row.record, strict=not row.lenient)
        assert f"{record.id:08X}" == tool_record["id"]
        assert {f"{k:08X}": f"{v:08X}" for k, v in record.client_id_map.items()} == \
            tool_record["client_id_map"]
    else:
        with pytest.raises(row.exception) as raised:
            with brackwater_dat.open(path) as archive:
                assert row.record is not None
                archive.did_mapper(row.record, strict=not row.lenient)
        assert str(raised.value).startswith(text)

    # The API (it serves the verdict archive; the open cases are the tool's start-up).
    if row.record is None:
        return
    url = f"{api}/api/did-mappers/{row.record:08X}" + ("?lenient=1" if row.lenient else "")
    try:
        with urllib.request.urlopen(url) as response:
            body = json.load(response)
            status = response.status
    except urllib.error.HTTPError as error:
        body = json.load(error)
        status = error.code
    if row.ok:
        assert status == 200
        assert {k: v for k, v in body.items() if k != "damaged"} == tool_record
        assert ("damaged" in body) == row.lenient
    else:
        assert status == 422
        assert body["error"] == text


@pytest.mark.parametrize("name, face", [("did-mapper", "tool"), (6, "python"),
                                        ("bogus", "python"), ("bogus", "api")])
def test_one_type_vocabulary(name: object, face: str, tool: str, sample: pathlib.Path,
                             api: str) -> None:
    if face == "tool":
        listed = subprocess.run([tool, "ls", str(sample), "--type", str(name)],
                                capture_output=True, text=True, check=True).stdout
        with brackwater_dat.open(sample) as archive:
            assert len(listed.splitlines()) == len(archive.entries(str(name))) == 36
    elif face == "python":
        expected = TypeError if not isinstance(name, str) else ValueError
        with pytest.raises(expected) as raised, brackwater_dat.open(sample) as archive:
            archive.entries(name)  # type: ignore[arg-type]
        if expected is ValueError:
            assert "valid types: Unclassified, Prefix01," in str(raised.value)
    else:
        with pytest.raises(urllib.error.HTTPError) as failed:
            urllib.request.urlopen(f"{api}/api/entries?type={name}")
        assert failed.value.code == 400
        assert "valid types: Unclassified, Prefix01," in json.load(failed.value)["error"]


def run(tool: str, *arguments: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([tool, *arguments], capture_output=True, text=True)


def test_every_face_names_the_same_damage(tool: str, verdicts: pathlib.Path, api: str,
                                          tmp_path: pathlib.Path) -> None:
    """Each kind of damage in the verdict archive (a stream of 0 bytes, one
    shorter than it declares, a chain that revisits a block, a chain past the
    end; a record padded, cut short, or carrying another id; two chains that
    claim one block) against every
    face: the same ids, with the same reason, at each level."""
    checked = run(tool, "check", "--json", str(verdicts))
    assert checked.returncode == 1
    expected = {d["id"]: (d["level"], d["error"]) for d in json.loads(checked.stdout)["damaged"]}
    bytes_level = {i for i, (level, _) in expected.items() if level == "bytes"}
    blocks_level = {i for i, (level, _) in expected.items() if level == "blocks"}
    # Every kind is there, at the level it belongs to.
    assert bytes_level == {"0A000001", "0A000002", "0A000003", "25000002"}
    assert blocks_level == {"0A000005", "0A000006", "25000006", "25000007"}
    assert set(expected) - bytes_level - blocks_level == {"25000003", "25000004", "25000005"}

    # Python.
    with brackwater_dat.open(verdicts) as archive:
        found = archive.check(jobs=2)
        assert {f"{d['id']:08X}": (d["level"], d["error"]) for d in found["damaged"]} == \
            expected
        assert found["blocks"] == json.loads(checked.stdout)["blocks"]
        assert found["directory"] == json.loads(checked.stdout)["directory"]
        scanned = {f"{e.id:08X}": got for e, got in archive.scan()}
    # A file whose chain shares bytes with another owner is refused as a
    # damaged read is: what it reads is not all its own.
    refused = bytes_level | blocks_level
    assert {i for i, got in scanned.items() if isinstance(got, Exception)} == refused
    # (Python's text stops before the detail the tool adds in brackets.)
    assert all(expected[i][1].startswith(str(scanned[i])) for i in bytes_level)
    assert all(expected[i][1] in str(scanned[i]) for i in blocks_level)

    # diff against a byte copy, and against a copy with bytes appended: no change,
    # the same damage on both sides.
    same = tmp_path / "same.dat"
    longer = tmp_path / "longer.dat"
    shutil.copy(verdicts, same)
    longer.write_bytes(verdicts.read_bytes() + bytes(1024))
    for copy in (same, longer):
        shown = run(tool, "diff", "--json", str(verdicts), str(copy))
        assert shown.returncode == 0, shown.stderr
        listed = json.loads(shown.stdout)
        assert listed["entries"] == []
        assert {d["id"]: d["old_damage"] for d in listed["damaged_unchanged"]} == \
            {i: error for i, (_, error) in expected.items()}

    # serve: the count, the column and the filter.
    with urllib.request.urlopen(f"{api}/api/types") as response:
        assert sum(t["damaged"] for t in json.load(response)) == len(expected)
    with urllib.request.urlopen(f"{api}/api/entries?limit=100") as response:
        assert {e["id"] for e in json.load(response)["entries"] if e["damaged"]} == set(expected)
    with urllib.request.urlopen(f"{api}/api/entries?damaged=1") as response:
        assert {e["id"] for e in json.load(response)["entries"]} == set(expected)

    # serve's entry page and did-mapper, one id at a time: the same level and
    # reason as the list.
    with urllib.request.urlopen(f"{api}/api/entries/25000001") as response:
        assert json.load(response)["verdict"] == {"ok": True, "bytes": 36}
    for id_, (level, error) in expected.items():
        with urllib.request.urlopen(f"{api}/api/entries/{id_}") as response:
            assert json.load(response)["verdict"] == {"ok": False, "level": level, "error": error}
        if id_.startswith("25"):
            shown = run(tool, "did-mapper", str(verdicts), id_)
            assert shown.returncode == 1 and error in shown.stderr, (id_, shown.stderr)

    # ls -l shows "?" where the bytes or the blocks are damaged (what reads is
    # not the file's); extract and cat refuse both, the record level they give.
    listed_long = run(tool, "ls", "-l", str(verdicts)).stdout.splitlines()
    assert {line.split()[0] for line in listed_long if line.split()[3] == "?"} == refused
    extracted = run(tool, "extract", str(verdicts), "-o", str(tmp_path / "out"))
    assert extracted.returncode == 1
    assert {line.split(": ")[1] for line in extracted.stderr.splitlines()} == refused
    assert {p.name for p in (tmp_path / "out").iterdir()} == \
        {line.split()[0] for line in listed_long} - refused
    for id_ in expected:
        assert (run(tool, "cat", str(verdicts), id_).returncode != 0) == (id_ in refused)


def test_read_errors_say_what_the_tool_says(tool: str, verdicts: pathlib.Path) -> None:
    # The tool's line is Python's message and the file it names.
    failed = 0
    with brackwater_dat.open(verdicts) as archive:
        for entry in archive:
            shown = subprocess.run([tool, "cat", str(verdicts), f"{entry.id:08X}"],
                                   capture_output=True)
            if shown.returncode == 0:
                continue
            failed += 1
            with pytest.raises(brackwater_dat.DatError) as raised:
                archive.read(entry.id)
            # The line names the file once: in the reason, or after it.
            in_file = "" if f"{entry.id:08X}" in str(raised.value) else f" in file {entry.id:08X}"
            assert shown.stderr.decode().rstrip("\n") == \
                f"brackwater-dat: {raised.value}{in_file}"
    assert failed >= 4


def test_each_entrys_damage_is_what_the_check_lists(verdicts: pathlib.Path) -> None:
    # Asked one id at a time, on a fresh handle (no check made before), the
    # judge's word is the check's, at every level.
    with brackwater_dat.open(verdicts) as archive:
        words = {entry.id: archive.damage(entry.id) for entry in archive}
        listed = {d.id: d for d in archive.check().damaged}
        with pytest.raises(brackwater_dat.NotFoundError):
            archive.damage(0x0600ABCD)
    assert {id_: word for id_, word in words.items() if word is not None} == listed
    assert {d.level for d in listed.values()} == {"bytes", "record", "blocks"}
