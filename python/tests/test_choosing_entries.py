"""Choosing entries: one table of selections, each run through the tool's ls
and extract and through Python's Archive.select, which must choose the same
ids or refuse with the same line; then the listing and summary habits (-q,
-h, --sort, --by-type)."""

from __future__ import annotations

import json
import pathlib
import subprocess
from collections.abc import Callable
from dataclasses import dataclass, field

import pytest

import brackwater_dat
from conftest import DAMAGED_ID

LIST_FILE = "25000001\n\n  0x2500000f \r\n2500001*"  # -T: blank lines, spaces, CRLF, no final newline


@dataclass
class Row:
    name: str
    words: list[str]
    chosen: Callable[[int, str], bool] | str  # which (id, type) the selection keeps, or the refusal
    types: list[str] = field(default_factory=list)
    from_list: bool = False


ROWS = [
    Row("one id", ["25000001"], lambda i, _: i == 0x25000001),
    Row("0x and lower case", ["0x2500000a"], lambda i, _: i == 0x2500000A),
    Row("a prefix", ["25*"], lambda i, _: i >> 24 == 0x25),
    Row("a prefix written with an ellipsis", ["2500000\u2026"],
        lambda i, _: 0x25000000 <= i <= 0x2500000F),
    Row("ids and a prefix that overlap: each entry once", ["2500000*", "25000001", "25000003"],
        lambda i, _: 0x25000000 <= i <= 0x2500000F),
    Row("-t twice", [], lambda _, t: t in ("DidMapper", "Prefix06"),
        types=["did-mapper", "Prefix06"]),
    Row("a prefix and a type", ["0*"], lambda _, t: t == "Prefix06", types=["prefix06"]),
    Row("ids from a list", [], lambda i, _: i in (0x25000001, 0x2500000F) or i >> 4 == 0x2500001,
        from_list=True),
    Row("an id the archive lacks", ["25000001", "25000099"], "no entry matches 25000099"),
    Row("an id of another type", ["25000001", "7*"], "no Prefix06 entry matches 25000001 or 7*",
        types=["prefix06"]),
]


def run(*arguments: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(list(arguments), capture_output=True, text=True)


@pytest.mark.parametrize("row", ROWS, ids=[r.name for r in ROWS])
def test_one_selection_on_every_face(row: Row, tool: str, sample: pathlib.Path,
                                     tmp_path: pathlib.Path) -> None:
    options = [option for name in row.types for option in ("-t", name)]
    python_words: list[str | int] | None = list(row.words)
    if row.from_list:
        (tmp_path / "ids.txt").write_text(LIST_FILE)
        options += ["-T", str(tmp_path / "ids.txt")]
        python_words += [line.strip() for line in LIST_FILE.splitlines() if line.strip()]
    if not python_words:
        python_words = None  # every id; [] would choose none, as an empty -T list does

    listed = run(tool, "ls", str(sample), *row.words, *options)
    out = tmp_path / "out"
    extracted = run(tool, "extract", str(sample), *row.words, *options, "-o", str(out))
    with brackwater_dat.open(sample) as archive:
        every = [(e.id, e.type.name) for e in archive]
        types = row.types or None
        if isinstance(row.chosen, str):
            assert python_words
            for call in (lambda: archive.select(*python_words, types=types),
                         lambda: archive.check(types, ids=python_words),
                         lambda: list(archive.scan(types, ids=python_words)),
                         lambda: brackwater_dat.diff(archive, archive, types, ids=python_words)):
                with pytest.raises(brackwater_dat.NotFoundError) as refused:
                    call()
                assert str(refused.value) == row.chosen
            for face in (listed, extracted):
                assert face.returncode == 1
                assert face.stderr == f"brackwater-dat: {row.chosen}\n"
            assert not out.exists() or not any(out.iterdir())
            return
        selected = [e.id for e in archive.select(*(python_words or []), types=types)]
        scanned = sorted(e.id for e, _ in archive.scan(types, ids=python_words))
        checked = archive.check(types, ids=python_words)
        compared = brackwater_dat.diff(archive, archive, types, lenient=True, ids=python_words)

    expected = [i for i, t in every if row.chosen(i, t)]
    assert expected, "a row that chooses nothing tests nothing"
    assert selected == scanned == expected
    assert checked["entries"] == len(expected) and compared == []
    assert listed.returncode == 0, listed.stderr
    assert [int(line.split()[0], 16) for line in listed.stdout.splitlines()] == expected
    assert extracted.returncode == (1 if DAMAGED_ID in expected else 0), extracted.stderr
    assert sorted(int(p.name, 16) for p in out.iterdir()) == \
        [i for i in expected if i != DAMAGED_ID]


def test_words_that_choose_nothing_are_usage_errors(tool: str, sample: pathlib.Path) -> None:
    for word in ("zz", "123456789", "12345678*", "**"):
        shown = run(tool, "ls", str(sample), "25000001", word)
        assert shown.returncode == 2, word
        assert shown.stderr.startswith(f"brackwater-dat: '{word}' is not a file id or id prefix"), \
            shown.stderr


def test_quiet_human_sorted_and_by_type(tool: str, damaged: pathlib.Path,
                                        tmp_path: pathlib.Path) -> None:
    # -q: the summary line alone, the status as without it.
    quiet = run(tool, "check", "-q", str(damaged))
    loud = run(tool, "check", str(damaged))
    assert (quiet.returncode, quiet.stderr) == (loud.returncode, "") and quiet.returncode == 1
    assert quiet.stdout.splitlines() == loud.stdout.splitlines()[-1:]
    assert loud.stdout.splitlines()[-1].endswith(", 1 damaged")
    quiet = run(tool, "extract", "-q", str(damaged), "-o", str(tmp_path / "q"), "-t", "prefix01")
    assert quiet.returncode == 1 and quiet.stderr == ""
    assert quiet.stdout.endswith(", 1 damaged\n")

    # -h: sizes as du -h gives them; --sort size: largest first, --sort time: newest first.
    human = run(tool, "ls", "-h", str(damaged), "01000000", "01000014").stdout.splitlines()
    assert [line.split()[2:4] for line in human] == [["588", "B"], ["3.4", "KiB"]]
    listing = json.loads(run(tool, "ls", "--json", str(damaged), "-t", "did-mapper").stdout)
    for key, column in (("size", "size"), ("time", "timestamp")):
        ordered = run(tool, "ls", "--sort", key, str(damaged), "-t", "did-mapper").stdout
        shown = [int(line.split()[0], 16) for line in ordered.splitlines()]
        by = {int(e["id"], 16): e[column] for e in listing["entries"]}
        assert shown == sorted(by, key=lambda i: -by[i]), key

    # --by-type --json-records: the mount's layout, with each record's JSON.
    out = tmp_path / "by-type"
    done = run(tool, "extract", str(damaged), "--by-type", "--json-records", "-o", str(out),
               "-t", "did-mapper", "-t", "prefix06")
    assert done.returncode == 0, done.stderr
    assert sorted(p.name for p in out.iterdir()) == ["DidMapper", "Prefix06"]
    assert (out / "DidMapper" / "25000001.json").read_text() == \
        run(tool, "did-mapper", str(damaged), "25000001", "--json").stdout
    assert (out / "Prefix06" / "06000005").read_bytes() == \
        subprocess.run([tool, "cat", str(damaged), "06000005"], capture_output=True).stdout
