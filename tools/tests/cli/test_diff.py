"""brackwater-dat diff over a pair of archives that differ in one of each way
(testkit/programs/make_diff_archives.cpp): the text, --stat, the exit status, and
the ids and prefixes it takes."""

from __future__ import annotations

import os
import subprocess

import pytest

TOOL = os.environ["BRACKWATER_TOOL"]
SAMPLE = os.environ["BRACKWATER_SAMPLE"]
OLD = os.environ["DIFF_OLD"]
NEW = os.environ["DIFF_NEW"]

# The output word for word: the literals are the point, being what a person
# reads (the archives' differences are make_diff_archives.cpp's, one of each).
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


def diff(*options: str, old: str = OLD, new: str = NEW) -> tuple[int, str, str]:
    done = subprocess.run([TOOL, "diff", old, new, *options], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


@pytest.mark.parametrize("options, status, out", [
    ((), 1, TEXT),                   # an id damaged on one side only differs
    (("--stat",), 1, STAT),
    (("-q",), 1, ""),
    (("--lenient", "-q"), 1, ""),    # compared leniently, the damaged ids simply differ
    (("-t", "Prefix06", "-q"), 1, ""),
    (("-t", "Prefix06", "--stat"), 1, " Prefix06     | 1 added, 1 removed\n"
                                      " 2 of 3 ids differ: 1 added, 1 removed\n"),
    # Ids and prefixes choose on either side: 06000002 is only in the old one.
    (("06000002", "0A00000*", "--stat"), 1,
     " Prefix06     | 1 removed\n Prefix0A     | 1 changed, 2 metadata, 2 damaged\n"
     " 6 of 6 ids differ: 1 removed, 1 changed, 2 metadata, 2 damaged\n"),
], ids=["text", "stat", "quiet", "lenient", "one type", "one type stat", "ids and a prefix"])
def test_text_stat_and_status(options: tuple[str, ...], status: int, out: str) -> None:
    got = diff(*options)
    assert (got[0], got[1], got[2]) == (status, out, "")


def test_the_same_archive_is_no_difference() -> None:
    assert diff(old=SAMPLE, new=SAMPLE) == (0, "", "")
    assert diff("-t", "did-mapper", old=OLD, new=OLD)[0] == 0


def test_an_id_that_matches_nothing_on_either_side_is_trouble() -> None:
    # 2, not 1: 1 says the archives differ.
    assert diff("25000001", "7*") == (2, "", "brackwater-dat: no entry matches 7*\n")


@pytest.mark.parametrize("old, new, named", [
    (OLD, "/nonexistent.dat", "/nonexistent.dat"),
    # Both are opened at once, but only the first that fails is named, as if
    # opened one after the other.
    ("/nonexistent-old.dat", "/nonexistent-new.dat", "/nonexistent-old.dat"),
], ids=["new", "both"])
def test_an_archive_that_does_not_open_is_trouble(old: str, new: str, named: str) -> None:
    status, out, err = diff(old=old, new=new)
    assert (status, out) == (2, "")
    assert err == f"brackwater-dat: {named}: No such file or directory\n"
