"""The shapes of what ``Archive.check()``, ``diff()``, ``repair()`` and
``patch()`` return. A check's result, its damaged entries and a diff's
differences are objects whose fields are attributes (``result.damaged[0].id``)
and which are still the dicts of the JSON form (``result["damaged"][0]["id"]``,
``json.dumps(result)``); the other shapes are plain dicts, typed for a checker.
Ids, keys and flags are ints, as on ``Entry``."""

from __future__ import annotations

import collections.abc as _abc
import typing as _typing
from typing import Any, Literal, NotRequired, Optional, TypedDict, TypeVar, overload

_T = TypeVar("_T")


class _Field(_typing.Generic[_T]):
    """A key of a result's dict form read as an attribute; where the form
    lacks it (a field the change has not), what ``missing()`` makes (None
    unless given)."""
    __slots__ = ("key", "missing")

    def __init__(self, key: str, missing: _abc.Callable[[], Any] = lambda: None) -> None:
        self.key = key
        self.missing = missing

    @overload
    def __get__(self, instance: None, owner: type) -> _Field[_T]: ...
    @overload
    def __get__(self, instance: dict[str, Any], owner: type) -> _T: ...

    def __get__(self, instance: dict[str, Any] | None, owner: type) -> _T | _Field[_T]:
        if instance is None:
            return self
        if self.key in instance:
            return instance[self.key]  # type: ignore[no-any-return]
        return self.missing()  # type: ignore[no-any-return]


class Damaged(dict[str, Any]):
    """One damaged entry: where a strict read fails ("bytes"), where a DID
    mapper record reads but does not decode exactly ("record"), or where its
    chain runs into bytes another owner claims ("blocks"). As a dict:
    ``{"id", "type", "level", "error"}``."""
    __slots__ = ()
    id: _Field[int] = _Field("id")
    type: _Field[str] = _Field("type")
    level: _Field[Literal["bytes", "record", "blocks"]] = _Field("level")
    error: _Field[str] = _Field("error")

    def __repr__(self) -> str:
        return (f"Damaged(id=0x{self.id:08X}, type={self.type!r}, level={self.level!r}, "
                f"error={self.error!r})")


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
    chain can start (damage), nodes a salvaging open left out (left_out: how
    many of the damage's first texts name them), what directory nodes it lost
    still hold (lost: "lost: 12 entries in 2 directory nodes at ..."), and
    notes on a tree the reader takes as it reads (an id listed twice, keys
    out of order) and on records that list a key twice."""
    misplaced: int
    left_out: int
    damage: list[str]
    lost: list[str]
    notes: list[str]


class CheckResult(dict[str, Any]):
    """``Archive.check()``: the entries checked, the damaged ones in id order,
    the block map's findings and the directory's. As a dict: ``{"entries",
    "damaged", "blocks", "directory"}``, what ``brackwater-dat check --json``
    gives."""
    __slots__ = ()
    entries: _Field[int] = _Field("entries")
    damaged: _Field[list[Damaged]] = _Field("damaged")
    blocks: _Field[BlockReport] = _Field("blocks")
    directory: _Field[DirectoryFindings] = _Field("directory")

    @property
    def sound(self) -> bool:
        """No damage anywhere: no entry damaged, no range claimed twice, no
        directory node damaged or left out (the check's exit status 0)."""
        return (not self.damaged and self.blocks["claimed_twice"] == 0
                and not self.directory["damage"])

    def __repr__(self) -> str:
        return (f"CheckResult(entries={self.entries}, damaged={len(self.damaged)}, "
                f"sound={self.sound})")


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


class Difference(dict[str, Any]):
    """One id that differs between two archives (or is damaged alike on both
    sides, marked ``unchanged``). As a dict: what ``brackwater-dat diff --json``
    lists for it, the fields a change has and no others ("added" and
    "removed" an entry side; "changed" the sizes, the first differing offset
    and a record's changed keys; "metadata" the fields; "damaged" each side's
    reason); as attributes, a field a change lacks is None."""
    __slots__ = ()
    id: _Field[int] = _Field("id")
    type: _Field[str] = _Field("type")
    change: _Field[Literal["added", "removed", "changed", "metadata", "damaged"]] = _Field("change")
    old: _Field[Optional[StoredEntry]] = _Field("old")
    new: _Field[Optional[StoredEntry]] = _Field("new")
    old_size: _Field[Optional[int]] = _Field("old_size")
    new_size: _Field[Optional[int]] = _Field("new_size")
    first_difference: _Field[Optional[int]] = _Field("first_difference")
    #: A DID mapper record's changed keys ("keys"; ``keys()`` is the dict's).
    key_changes: _Field[list[KeyChange]] = _Field("keys", list)
    fields: _Field[list[str]] = _Field("fields", list)
    old_damage: _Field[Optional[str]] = _Field("old_damage")
    new_damage: _Field[Optional[str]] = _Field("new_damage")
    unchanged: _Field[bool] = _Field("unchanged", lambda: False)

    def __repr__(self) -> str:
        return f"Difference(id=0x{self.id:08X}, type={self.type!r}, change={self.change!r})"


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
