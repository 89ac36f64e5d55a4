"""brackwater_dat.diff beside brackwater-dat diff, over a pair of archives that
differ in one of each way (testkit/programs/make_diff_archives.cpp): Python gives
what the tool's --json gives. The tool's own diff tests are in tools/tests/cli."""

from __future__ import annotations

import json
import os
import subprocess

import pytest

import brackwater_dat
from conftest import as_python

OLD = os.environ.get("DIFF_OLD", "")
NEW = os.environ.get("DIFF_NEW", "")

def diff(tool: str, *options: str, old: str = OLD, new: str = NEW) -> tuple[int, str, str]:
    done = subprocess.run([tool, "diff", old, new, *options], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


def test_an_identical_copy_reports_what_the_id_by_id_comparison_reports(
        tool: str, tmp_path: object) -> None:
    # An equal copy takes the whole-file shortcut; one byte more at the end
    # makes the files differ, and every id is compared on both sides.
    with open(OLD, "rb") as source:
        data = source.read()
    same = os.path.join(str(tmp_path), "same.dat")
    longer = os.path.join(str(tmp_path), "longer.dat")
    with open(same, "wb") as out:
        out.write(data)
    with open(longer, "wb") as out:
        out.write(data + b"\0")
    results = []
    for copy in (same, longer):
        status, out, err = diff(tool, "--json", new=copy)
        assert (status, err) == (0, "")  # damaged alike on both sides: the same, listed
        listed = json.loads(out)
        assert listed["entries"] == []
        results.append(listed["damaged_unchanged"])
        assert diff(tool, "--lenient", "-q", new=copy)[0] == 0
        # Python lists it among the rest, marked, and lenient= drops it as --lenient does.
        assert brackwater_dat.diff(OLD, copy) == [dict(e, unchanged=True) for e in as_python(
            listed["damaged_unchanged"])]
        assert brackwater_dat.diff(OLD, copy, lenient=True) == []
    assert results[0] == results[1]
    assert [(e["id"], e["change"], e["old_damage"] == e["new_damage"]) for e in results[0]] == [
        ("0A000004", "damaged", True)]


def test_json_threads_and_python_agree(tool: str) -> None:
    one = diff(tool, "--json", "-j", "1")
    two = diff(tool, "--json", "-j", "2")
    assert one == two and one[0] == 1
    listed = json.loads(one[1])
    assert listed["compared"] == 9
    changes = {e["id"]: e["change"] for e in listed["entries"]}
    assert changes == {"06000002": "removed", "06000003": "added", "0A000001": "changed",
                       "0A000002": "metadata", "0A000003": "metadata", "0A000004": "damaged",
                       "0A000005": "damaged", "25000001": "changed"}
    record = next(e for e in listed["entries"] if e["id"] == "25000001")
    assert {(k["table"], k["key"], k["old"], k["new"]) for k in record["keys"]} >= {
        ("client_id_map", "00000002", "00000020", "00000021"),
        ("client_id_map", "00000003", "00000030", None),
        ("client_id_map", "00000004", None, "00000030")}
    assert brackwater_dat.diff(OLD, NEW) == as_python(listed["entries"])
    with brackwater_dat.open(OLD) as old, brackwater_dat.open(NEW) as new:
        assert brackwater_dat.diff(old, new, types="did-mapper") == [as_python(record)]
