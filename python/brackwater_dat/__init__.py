"""Read the block-structured DAT archives of the game client: list and fetch
files, undo their LRS compression and decode DID mapper records.

    with brackwater_dat.open("portal.dat") as archive:
        for entry in archive.entries("DidMapper"):
            record = archive.did_mapper(entry.id)
"""

from ._errors import (DatError, DecompressionFailedError, NotAnArchiveError, NotFoundError,
                      PathError, RecordMismatchError, TruncatedError)
from ._native import (Archive, DidMapper, Entry, FileType, Header, Kind, __version__,
                      decompress_lrs, open)

__all__ = [
    "__version__",
    "Archive", "DatError", "DecompressionFailedError", "DidMapper", "Entry", "FileType",
    "Header", "Kind", "NotAnArchiveError", "NotFoundError", "PathError", "RecordMismatchError",
    "TruncatedError", "decompress_lrs", "open",
]


def _file_type_named(name: str) -> FileType:
    """How a pickled FileType comes back."""
    return FileType.named(name)
