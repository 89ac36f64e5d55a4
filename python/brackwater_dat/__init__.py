"""Read the block-structured DAT archives of the game client: list and fetch
files, undo their LRS compression and decode DID mapper records.

    with brackwater_dat.open("portal.dat") as archive:
        for entry in archive.entries("DidMapper"):
            record = archive.did_mapper(entry.id)
"""

from __future__ import annotations

import contextlib as _contextlib
import os as _os
from collections.abc import Iterable as _Iterable

from ._errors import (DatError, DecompressionFailedError, NotAnArchiveError, NotFoundError,
                      PathError, RecordMismatchError, TruncatedError)
from ._native import Archive, DidMapper, Entry, FileType, Header, Kind, __version__
from ._native import decompress_lrs, open
from ._native import _patch, _repair
from ._native import diff as _diff
from ._results import (BlockReport, CheckResult, Damaged, Difference, DirectoryFindings,
                       KeyChange, PatchResult, RepairResult, StoredEntry)

__all__ = [
    "__version__",
    "Archive", "BlockReport", "CheckResult", "Damaged", "DatError", "DecompressionFailedError",
    "DidMapper", "Difference", "DirectoryFindings", "Entry", "FileType", "Header", "KeyChange",
    "Kind", "NotAnArchiveError", "NotFoundError", "PatchResult", "PathError",
    "RecordMismatchError", "RepairResult", "StoredEntry", "TruncatedError", "decompress_lrs",
    "diff", "open", "patch", "repair",
]


def __dir__() -> list[str]:
    """The package's names, without the modules it uses."""
    return sorted(__all__)


def diff(old: Archive | str | bytes | _os.PathLike[str],
         new: Archive | str | bytes | _os.PathLike[str],
         types: FileType | str | _Iterable[FileType | str] | None = None,
         lenient: bool = False, ids: int | str | _Iterable[int | str] | None = None
         ) -> list[Difference]:
    """What changed from ``old`` to ``new`` (open archives or paths): one dict per
    id that differs, in id order, as ``brackwater-dat diff --json`` lists them
    but with ids, keys and flags as ints ("added", "removed", "changed" with
    sizes, the first differing offset and a DID mapper record's changed keys,
    "metadata", or "damaged" with each side's reason). An id damaged alike on both sides, whose entry and stored
    bytes did not change, is there too, as "damaged" marked ``"unchanged": True``:
    damage is never left out. ``types`` limits it to a type or types, ``ids``
    to ids and id prefixes as ``Archive.select`` takes them ("25*"), chosen on
    either side (NotFoundError for one that matches nothing on both);
    ``lenient`` compares what lenient reads give of damaged entries instead."""
    with _contextlib.ExitStack() as stack:
        archives = [a if isinstance(a, Archive) else stack.enter_context(open(a))
                    for a in (old, new)]
        return _diff(archives[0], archives[1], types, lenient,  # type: ignore[no-any-return]
                     ids)


def repair(archive: Archive | str | bytes | _os.PathLike[str],
           destination: str | bytes | _os.PathLike[str], *, force: bool = False,
           jobs: int | None = None, lost: bool = False) -> RepairResult:
    """Writes to ``destination`` a new archive of every entry of ``archive`` (open,
    or a path) that ``check()`` finds sound, each stored as it was (a compressed
    entry stays compressed), with its header carried over; the damaged ones are
    left out and listed. With ``lost``, also what directory nodes the directory
    lost still hold, where it reads sound from blocks no one owns (their ids
    in "recovered"). The file appears whole or not at all:
    FileExistsError where it exists (unless ``force``), OSError where it cannot
    be written. As ``brackwater-dat repair``."""
    with _contextlib.ExitStack() as stack:
        source = archive if isinstance(archive, Archive) else stack.enter_context(open(archive))
        return _repair(source, destination, force, jobs, lost)  # type: ignore[no-any-return]


def patch(archive: Archive | str | bytes | _os.PathLike[str],
          destination: str | bytes | _os.PathLike[str], *,
          put: dict[int, str | bytes | _os.PathLike[str]] | None = None,
          remove: _Iterable[int] = (), compress: bool = False, version: int | None = None,
          force: bool = False) -> PatchResult:
    """Writes to ``destination`` ``archive`` (open, or a path) with each file of
    ``put`` (id to path) put in, stored as it is or LRS-compressed, with the
    file's modification time and the replaced entry's version (or ``version``),
    and the ids of ``remove`` left out; every other entry is copied as stored.
    ValueError for an id put and removed or removed but absent, OSError for a
    file that cannot be read; the file appears whole or not at all. As
    ``brackwater-dat patch``."""
    with _contextlib.ExitStack() as stack:
        source = archive if isinstance(archive, Archive) else stack.enter_context(open(archive))
        return _patch(source, destination, dict(put or {}), list(remove),  # type: ignore[no-any-return]
                      compress, version, force)


def _file_type_named(name: str) -> FileType:
    """How a pickled FileType comes back."""
    return FileType.named(name)
