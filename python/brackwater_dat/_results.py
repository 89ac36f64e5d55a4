"""The shapes of what ``Archive.check()``, ``diff()``, ``repair()`` and
``patch()`` return: plain dicts,
typed for a checker. Ids, keys and flags are ints, as on ``Entry``."""

from __future__ import annotations

from typing import Literal, NotRequired, TypedDict


class Damaged(TypedDict):
    """One damaged entry: where a strict read fails ("bytes"), where a DID
    mapper record reads but does not decode exactly ("record"), or where its
    chain runs into bytes another owner claims ("blocks")."""
    id: int
    type: str
    level: Literal["bytes", "record", "blocks"]
    error: str


class BlockReport(TypedDict):
    """What the block map found: blocks claimed twice, with the lines that say
    so (and those of them no file is part of), notes, and what no one owns."""
    claimed_twice: int
    damage: list[str]
    without_files: list[str]
    notes: list[str]
    free_blocks: int
    unowned_blocks: int
    unowned_bytes: int
    bytes_past_last_block: int


class DirectoryFindings(TypedDict):
    """What the check says of the directory: entries that point where no
    chain can start (damage), what directory nodes it lost still hold (lost:
    "lost: 12 entries in 2 directory nodes at ..."), and notes on a tree the reader takes as it reads
    (an id listed twice, keys out of order) and on records that list a key
    twice."""
    misplaced: int
    damage: list[str]
    lost: list[str]
    notes: list[str]


class CheckResult(TypedDict):
    """``Archive.check()``: the entries checked, the damaged ones in id order,
    the block map's findings and the directory's."""
    entries: int
    damaged: list[Damaged]
    blocks: BlockReport
    directory: DirectoryFindings


class StoredEntry(TypedDict):
    """One side's directory entry, as ``diff()`` shows it."""
    size: int
    compressed: bool
    timestamp: int
    version: int
    bit_flags: int


class KeyChange(TypedDict):
    """A DID mapper key whose value changed (None where the key is absent)."""
    table: str
    key: int
    old: str | None
    new: str | None


class Difference(TypedDict):
    """One id that differs between two archives (or is damaged alike on both
    sides, marked ``unchanged``)."""
    id: int
    type: str
    change: Literal["added", "removed", "changed", "metadata", "damaged"]
    old: NotRequired[StoredEntry]
    new: NotRequired[StoredEntry]
    old_size: NotRequired[int]
    new_size: NotRequired[int]
    first_difference: NotRequired[int]
    keys: NotRequired[list[KeyChange]]
    fields: NotRequired[list[str]]
    old_damage: NotRequired[str | None]
    new_damage: NotRequired[str | None]
    unchanged: NotRequired[bool]


class RepairResult(TypedDict):
    """``repair()``: how many entries the new archive holds, the ids of those
    found in lost directory nodes (with ``lost=True``), and the damaged ones
    it left out, as ``Archive.check()`` lists them."""
    kept: int
    recovered: list[int]
    left_out: list[Damaged]


class Unreadable(TypedDict):
    """An entry ``patch()`` left out: its stored bytes could not be read."""
    id: int
    error: str


class PatchResult(TypedDict):
    """``patch()``: the ids put over an entry, put under a new id and removed
    (each in id order), how many entries were copied as stored, and those
    left out because their stored bytes could not be read."""
    replaced: list[int]
    added: list[int]
    removed: list[int]
    copied: int
    left_out: list[Unreadable]
