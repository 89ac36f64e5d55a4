"""brackwater-dat diff and brackwater_dat.diff over a pair of archives that
differ in one of each way (tools/tests/make_diff_archives.cpp)."""

from __future__ import annotations

import json
import os
import subprocess

import pytest

import brackwater_dat

OLD = os.environ.get("DIFF_OLD", "")
NEW = os.environ.get("DIFF_NEW", "")

TEXT = f"""\
--- {OLD}
+++ {NEW}
removed  06000002  Prefix06     7 bytes stored
added    06000003  Prefix06     5 bytes stored
changed  0A000001  Prefix0A     5 -> 12 bytes, first difference at 5
metadata 0A000002  Prefix0A     same bytes; timestamp 100 -> 200
metadata 0A000003  Prefix0A     same bytes; bit_flags 00000000 -> 00000001, stored differently (300 -> 44 bytes)
damaged  0A000004  Prefix0A     old: Failed to recover compressed file 0A000004 (declared 7 bytes, produced 6)
damaged  0A000005  Prefix0A     new: Failed to recover compressed file 0A000005 (declared 7 bytes, produced 6)
changed  25000001  DidMapper    92 -> 92 bytes, first difference at 18
@@ client_id_map @@
-00000002 → 00000020
+00000002 → 00000021
-00000003 → 00000030
+00000004 → 00000030
@@ client_name_map @@
-00000002 → two
+00000002 → TWO
-00000003 → three
+00000005 → three
@@ server_id_map @@
-00000007 → 00000070
+00000007 → 00000071
-00000008 → 00000080
+00000009 → 00000080
@@ server_name_map @@
-0000000A → ten
+0000000B → ten
-0000000C → a
+0000000C → b
"""

STAT = """\
 DidMapper    | 1 changed
 Prefix06     | 1 added, 1 removed
 Prefix0A     | 1 changed, 2 metadata, 2 damaged
 8 of 9 ids differ: 1 added, 1 removed, 2 changed, 2 metadata, 2 damaged
"""


def diff(tool: str, *options: str, old: str = OLD, new: str = NEW) -> tuple[int, str, str]:
    done = subprocess.run([tool, "diff", old, new, *options], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


@pytest.mark.parametrize("options, status, out", [
    ((), 2, TEXT),                   # damage on either side is trouble
    (("--stat",), 2, STAT),
    (("-q",), 2, ""),
    (("--lenient", "-q"), 1, ""),    # compared leniently, the damaged ids simply differ
    (("-t", "Prefix06", "-q"), 1, ""),
    (("-t", "Prefix06", "--stat"), 1, " Prefix06     | 1 added, 1 removed\n"
                                      " 2 of 3 ids differ: 1 added, 1 removed\n"),
], ids=["text", "stat", "quiet", "lenient", "one type", "one type stat"])
def test_text_stat_and_status(tool: str, options: tuple[str, ...], status: int, out: str) -> None:
    got = diff(tool, *options)
    assert (got[0], got[1], got[2]) == (status, out, "")


def test_the_same_archive_is_no_difference(tool: str, sample: str) -> None:
    assert diff(tool, old=str(sample), new=str(sample)) == (0, "", "")
    assert diff(tool, "-t", "did-mapper", old=OLD, new=OLD)[0] == 0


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
        assert (status, err) == (2, "")  # damage is trouble, though nothing changed
        listed = json.loads(out)
        assert listed["entries"] == []
        results.append(listed["damaged_unchanged"])
        assert diff(tool, "--lenient", "-q", new=copy)[0] == 0
        # Python lists it among the rest, marked, and lenient= drops it as --lenient does.
        assert brackwater_dat.diff(OLD, copy) == [dict(e, unchanged=True) for e in listed[
            "damaged_unchanged"]]
        assert brackwater_dat.diff(OLD, copy, lenient=True) == []
    assert results[0] == results[1]
    assert [(e["id"], e["change"], e["old_damage"] == e["new_damage"]) for e in results[0]] == [
        ("0A000004", "damaged", True)]


def test_json_threads_and_python_agree(tool: str) -> None:
    one = diff(tool, "--json", "-j", "1")
    two = diff(tool, "--json", "-j", "2")
    assert one == two and one[0] == 2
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
    assert brackwater_dat.diff(OLD, NEW) == listed["entries"]
    with brackwater_dat.open(OLD) as old, brackwater_dat.open(NEW) as new:
        assert brackwater_dat.diff(old, new, types="did-mapper") == [record]


def test_an_archive_that_does_not_open_is_trouble(tool: str, tmp_path: object) -> None:
    status, out, err = diff(tool, new="/nonexistent.dat")
    assert (status, out) == (2, "")
    assert err.startswith("brackwater-dat: Failed to open file at /nonexistent.dat: ")
