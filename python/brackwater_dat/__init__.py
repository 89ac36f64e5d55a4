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
from ._native import diff as _diff
from ._results import (BlockReport, CheckResult, Damaged, Difference, DirectoryFindings,
                       KeyChange, StoredEntry)

__all__ = [
    "__version__",
    "Archive", "BlockReport", "CheckResult", "Damaged", "DatError", "DecompressionFailedError",
    "DidMapper", "Difference", "DirectoryFindings", "Entry", "FileType", "Header", "KeyChange",
    "Kind", "NotAnArchiveError", "NotFoundError", "PathError", "RecordMismatchError",
    "StoredEntry", "TruncatedError", "decompress_lrs", "diff", "open",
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


def _file_type_named(name: str) -> FileType:
    """How a pickled FileType comes back."""
    return FileType.named(name)
