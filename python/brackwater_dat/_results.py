"""The shapes of what ``Archive.check()``, ``diff()``, ``repair()`` and
``patch()`` return. A check's result, its damaged entries and a diff's
differences are objects whose fields are attributes (``result.damaged[0].id``)
and which are still the dicts of the JSON form (``result["damaged"][0]["id"]``,
``json.dumps(result)``); the other shapes are plain dicts, typed for a checker.
Ids, keys and flags are ints, as on ``Entry``."""

from __future__ import annotations

from typing import Any, Literal, NotRequired, Optional, TypedDict


class Damaged(dict[str, Any]):
    """One damaged entry: where a strict read fails ("bytes"), where a DID
    mapper record reads but does not decode exactly ("record"), or where its
    chain runs into bytes another owner claims ("blocks"). As a dict:
    ``{"id", "type", "level", "error"}``."""
    __slots__ = ()

    @property
    def id(self) -> int:
        return int(self["id"])

    @property
    def type(self) -> str:
        return str(self["type"])

    @property
    def level(self) -> Literal["bytes", "record", "blocks"]:
        return self["level"]  # type: ignore[no-any-return]

    @property
    def error(self) -> str:
        return str(self["error"])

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
    chain can start (damage), what directory nodes it lost still hold (lost:
    "lost: 12 entries in 2 directory nodes at ..."), and notes on a tree the reader takes as it reads
    (an id listed twice, keys out of order) and on records that list a key
    twice."""
    misplaced: int
    damage: list[str]
    lost: list[str]
    notes: list[str]


class CheckResult(dict[str, Any]):
    """``Archive.check()``: the entries checked, the damaged ones in id order,
    the block map's findings and the directory's. As a dict: ``{"entries",
    "damaged", "blocks", "directory"}``, what ``brackwater-dat check --json``
    gives."""
    __slots__ = ()

    @property
    def entries(self) -> int:
        return int(self["entries"])

    @property
    def damaged(self) -> list[Damaged]:
        return self["damaged"]  # type: ignore[no-any-return]

    @property
    def blocks(self) -> BlockReport:
        return self["blocks"]  # type: ignore[no-any-return]

    @property
    def directory(self) -> DirectoryFindings:
        return self["directory"]  # type: ignore[no-any-return]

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

    @property
    def id(self) -> int:
        return int(self["id"])

    @property
    def type(self) -> str:
        return str(self["type"])

    @property
    def change(self) -> Literal["added", "removed", "changed", "metadata", "damaged"]:
        return self["change"]  # type: ignore[no-any-return]

    @property
    def old(self) -> Optional[StoredEntry]:
        return self.get("old")

    @property
    def new(self) -> Optional[StoredEntry]:
        return self.get("new")

    @property
    def old_size(self) -> Optional[int]:
        return self.get("old_size")

    @property
    def new_size(self) -> Optional[int]:
        return self.get("new_size")

    @property
    def first_difference(self) -> Optional[int]:
        return self.get("first_difference")

    @property
    def key_changes(self) -> list[KeyChange]:
        """A DID mapper record's changed keys ("keys"; ``keys()`` is the dict's)."""
        return self.get("keys", [])

    @property
    def fields(self) -> list[str]:
        return self.get("fields", [])

    @property
    def old_damage(self) -> Optional[str]:
        return self.get("old_damage")

    @property
    def new_damage(self) -> Optional[str]:
        return self.get("new_damage")

    @property
    def unchanged(self) -> bool:
        return bool(self.get("unchanged", False))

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
