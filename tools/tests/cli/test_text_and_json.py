"""Every command with --json, on archives with damage of every kind: what the
text shows is what the JSON holds. Each row reads the same facts out of both
forms; a field added to one form alone, or shown differently, fails its row."""

from __future__ import annotations

import json
import os
import subprocess
from typing import Any, Callable

import pytest

TOOL = os.environ["BRACKWATER_TOOL"]
SAMPLE = os.environ["BRACKWATER_SAMPLE"]
OLD = os.environ["DIFF_OLD"]
NEW = os.environ["DIFF_NEW"]
VERDICT = os.environ["VERDICT_ARCHIVE"]


def run(*args: str) -> str:
    # Standard output is a pipe: no headings, no totals, no progress.
    return subprocess.run([TOOL, *args], capture_output=True, text=True, check=False).stdout


def info_text(text: str) -> dict[str, str]:
    facts = {}
    for line in text.splitlines():
        name, value = line.split(None, 1)
        facts[name] = value.split("  ")[0].strip('"') if name == "version_string" else value.split()[0]
    return facts


def info_json(doc: dict[str, Any]) -> dict[str, str]:
    facts = {k: str(v) for k, v in doc.items() if k not in ("version_text", "version_string")}
    facts["version_string"] = doc["version_text"]
    return facts


def ls_text(text: str) -> list[tuple[str, ...]]:
    return [tuple(line.split()) for line in text.splitlines()]


def ls_json(doc: dict[str, Any]) -> list[tuple[str, ...]]:
    return [(e["id"], e["type"], str(e["size"]),
             "?" if e["expanded"] is None else str(e["expanded"]),
             "compressed" if e["compressed"] else "stored", e["offset"]) for e in doc["entries"]]


def ls_long_text(text: str) -> list[tuple[str, ...]]:
    # ID TYPE SIZE EXPANDED STORAGE TIME OFFSET: all but the time.
    return [tuple(line.split()[:5] + line.split()[6:]) for line in text.splitlines()]


def check_text(text: str) -> tuple[list[tuple[str, str, str]], str]:
    lines = text.splitlines()
    damaged = [line for line in lines if not line.startswith(("note:", "blocks:"))][:-1]
    return [(line[:8], line[10:22].strip(), line[23:]) for line in damaged], lines[-1]


def check_json(doc: dict[str, Any]) -> tuple[list[tuple[str, str, str]], str]:
    return ([(d["id"], d["type"], d["error"]) for d in doc["damaged"]],
            f"{doc['entries']} entries, {len(doc['damaged'])} damaged")


def did_mapper_text(text: str) -> dict[str, list[tuple[str, str]]]:
    tables: dict[str, list[tuple[str, str]]] = {}
    for line in text.splitlines()[1:]:
        if line.startswith("  "):
            key, value = line.strip().split("  ", 1)
            tables[current].append((key, json.loads(value) if value.startswith('"') else value))
        else:
            current = line.split()[0]
            tables[current] = []
    return tables


def did_mapper_json(doc: dict[str, Any]) -> dict[str, list[tuple[str, str]]]:
    return {name: list(doc[name].items()) for name in
            ("client_id_map", "client_name_map", "server_id_map", "server_name_map")}


def diff_text(text: str) -> list[tuple[str, str, str]]:
    return [tuple(line.split()[:3]) for line in text.splitlines()
            if line.split()[0] in ("added", "removed", "changed", "metadata", "damaged")]


def diff_json(doc: dict[str, Any]) -> list[tuple[str, str, str]]:
    return [(e["change"], e["id"], e["type"]) for e in doc["entries"]]


def diff_stat_json(doc: dict[str, Any]) -> str:
    counts: dict[str, int] = {}
    for e in doc["entries"]:
        counts[e["change"]] = counts.get(e["change"], 0) + 1
    order = ("added", "removed", "changed", "metadata", "damaged")
    listed = ", ".join(f"{counts[c]} {c}" for c in order if c in counts)
    return f"{len(doc['entries'])} of {doc['compared']} ids differ: {listed}"


Reader = Callable[[Any], Any]
CASES: list[tuple[str, list[str], Reader, Reader]] = [
    ("info", ["info", VERDICT], info_text, info_json),
    ("ls", ["ls", VERDICT], ls_text, lambda d: [e[:3] + e[4:] for e in ls_json(d)]),
    ("ls -l", ["ls", "-l", VERDICT], ls_long_text, ls_json),
    ("ls -l of the sample", ["ls", "-l", SAMPLE], ls_long_text, ls_json),
    ("check", ["check", VERDICT], check_text, check_json),
    ("check -q", ["check", "-q", VERDICT], lambda t: t.strip(), lambda d: check_json(d)[1]),
    ("did-mapper", ["did-mapper", VERDICT, "25000001"], did_mapper_text, did_mapper_json),
    ("did-mapper of the sample", ["did-mapper", SAMPLE, "25000001"], did_mapper_text,
     did_mapper_json),
    ("diff", ["diff", OLD, NEW], diff_text, diff_json),
    ("diff --stat", ["diff", "--stat", OLD, NEW], lambda t: t.splitlines()[-1].strip(),
     diff_stat_json),
]


@pytest.mark.parametrize("args,from_text,from_json", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_text_shows_what_the_json_holds(args: list[str], from_text: Reader,
                                        from_json: Reader) -> None:
    text = run(*args)
    doc = json.loads(run(*args, "--json"))
    assert text.strip(), "the text form printed nothing"
    assert from_text(text) == from_json(doc)


def test_did_mapper_raw_gives_each_text_as_stored() -> None:
    # The sample's names are windows-1252 text: é is stored as the byte e9,
    # which the decoded form (UTF-8 c3 a9) cannot give back.
    done = subprocess.run([TOOL, "did-mapper", SAMPLE, "25000001", "--json", "--raw"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    record = json.loads(done.stdout)
    differ = 0
    for table in ("client_name_map", "server_name_map"):
        raw = record[table + "_raw"]
        assert list(raw) == list(record[table])
        for key, text in record[table].items():
            stored = bytes.fromhex(raw[key])
            assert stored == text.encode("cp1252")
            differ += stored != text.encode()
    assert differ > 0
    without = subprocess.run([TOOL, "did-mapper", SAMPLE, "25000001", "--raw"],
                             capture_output=True, text=True)
    assert without.returncode == 2 and "--raw requires --json" in without.stderr
